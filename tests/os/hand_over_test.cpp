/*
 * Checks the frame that carries a HandOver between two copies: a four-byte little-endian body
 * size, then the argument count, each argument behind its length, and the working directory behind
 * its own. Valid values must survive encoding and decoding, and frames that are too large or do
 * not add up must be refused.
 */
#include "os/hand_over.h"

#include <gtest/gtest.h>

namespace cinderhold::os {
namespace {

TEST(HandOver, RoundTrips) {
  // Empty arguments and the NUL inside "a\0b" survive only because strings are delimited by length
  // and not by a terminator.
  const HandOver cases[] = {
      {{}, ""},
      {{"/usr/bin/cinderhold"}, "/home/player"},
      {{"cinderhold", "", std::string("a\0b", 3), "ünïcode --flag=1"}, "/tmp/with space"},
  };
  for (const HandOver& hand_over : cases) {
    auto frame = encode_hand_over(hand_over);
    ASSERT_TRUE(frame);
    EXPECT_EQ(decode_hand_over(*frame), hand_over);
  }
}

TEST(HandOver, RefusesFramesBeyondTheLimit) {
  // The 16 bytes are four fields of four: body size, argument count, argument length and directory
  // length.
  HandOver fits{{std::string(kMaxHandOverFrame - 16, 'x')}, ""};
  ASSERT_TRUE(encode_hand_over(fits));
  EXPECT_EQ(encode_hand_over(fits)->size(), kMaxHandOverFrame);
  HandOver too_long{{std::string(kMaxHandOverFrame - 15, 'x')}, ""};
  EXPECT_FALSE(encode_hand_over(too_long));

  // 0xfffc is 65532, which with the four header bytes makes a frame of 65536. One byte more is
  // refused from the header alone.
  EXPECT_TRUE(hand_over_body_size(std::string("\xfc\xff\x00\x00", 4)));
  EXPECT_FALSE(hand_over_body_size(std::string("\xfd\xff\x00\x00", 4)));
  EXPECT_FALSE(hand_over_body_size(std::string("\xff\xff\xff\xff", 4)));
}

TEST(HandOver, RejectsMalformedFrames) {
  std::string good = *encode_hand_over({{"one", "two"}, "/dir"});
  // Puts a correct size before a body, so that the body's own contents are what gets refused.
  auto with_header = [](std::string body) {
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i)
      frame[static_cast<std::size_t>(i)] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
    return frame + body;
  };
  const std::string cases[] = {
      "",
      "\x01\x00",
      good.substr(0, good.size() - 1),                  // truncated
      good + "x",                                       // trailing byte
      with_header(std::string("\x02\x00\x00\x00", 4)),  // two arguments announced, none present
      with_header(std::string("\xff\xff\xff\x7f", 4) + std::string(8, '\0')),   // huge count
      with_header(std::string("\x01\x00\x00\x00\xff\x00\x00\x00", 8) + "abc"),  // long argument
      with_header(std::string("\x00\x00\x00\x00", 4)),  // no working directory
      "garbage that is not a frame at all",
  };
  for (const std::string& frame : cases) {
    EXPECT_FALSE(decode_hand_over(frame)) << testing::PrintToString(frame);
  }
}

}  // namespace
}  // namespace cinderhold::os
