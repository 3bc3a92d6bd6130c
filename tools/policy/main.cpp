// cinderhold-policy: prints the navigation decision of the game window (Allow, OpenExternal or
// Block) for each address given as an argument or, without arguments, for each line of standard
// input, against the game address compiled into this build.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "config/config.h"
#include "navigation/navigation.h"
#include "url/url.h"

namespace {

using cinderhold::navigation::classify_url;
using cinderhold::navigation::decision_name;

constexpr std::string_view kUsage = "usage: cinderhold-policy [--] [ADDRESS...]";

// One output line per address: line breaks inside an argument are written as \r and \n.
std::string printable(std::string_view address) {
  std::string text;
  text.reserve(address.size());
  for (char c : address) {
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else {
      text.push_back(c);
    }
  }
  return text;
}

void print_decision(std::string_view address, const cinderhold::url::Url& game_address) {
  std::cout << decision_name(classify_url(address, game_address)) << '\t' << printable(address)
            << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> addresses;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && (argument == "-h" || argument == "--help")) {
      std::cout << kUsage << "\nPrints Allow, OpenExternal or Block, a tab and the address, one "
                << "line per address, for the game window on " << cinderhold::config::kGameAddress
                << ".\nWithout addresses, reads one address per line from standard input.\n";
      return 0;
    } else if (!options_ended && argument.size() > 1 && argument.front() == '-') {
      cinderhold::base::report(cinderhold::base::format_message(
          "cinderhold-policy: unknown option {}; {}", {argument, kUsage}));
      return 2;
    } else {
      addresses.push_back(argument);
    }
  }

  auto game_address = cinderhold::url::parse(cinderhold::config::kGameAddress);
  if (!game_address) cinderhold::base::fatal("valid default game url");

  std::ios::sync_with_stdio(false);
  if (!addresses.empty()) {
    for (std::string_view address : addresses) print_decision(address, *game_address);
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.ends_with('\r')) line.pop_back();
    print_decision(line, *game_address);
  }
  return 0;
}
