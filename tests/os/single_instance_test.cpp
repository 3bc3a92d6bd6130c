/*
 * Exercises InstanceLock and send_hand_over with real sockets, files and processes. The usual path
 * is that one copy takes the lock for an identifier and listens, a second take finds it held, and
 * a hand-over sent to the identifier reaches the holder's callback. The fixture points
 * XDG_RUNTIME_DIR at a private folder; tests that override it force the fallback to folders under
 * /tmp. Squatter runs a process as another user to occupy those places beforehand.
 */
#include "os/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace cinderhold::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process id keeps test runs going on at the same time apart, which matters for the places
// under /tmp that they share.
std::string test_identifier(const char* name) {
  return "test.cinderhold." + std::string(name) + "." + std::to_string(::getpid());
}

// Sets or clears an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer from
    // getenv. An empty optional records that the variable was unset, which differs from being set
    // to "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Nested objects undo each other in reverse order, so a test's own override gives way to the
  // fixture's value again.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A private folder of this test (mode 0700), removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "single-instance-XXXXXX").string();
    // The path stays empty when no folder could be made, and the destructor then removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The per-user folders under /tmp that a lock of `identifier` may fall back to.
std::vector<fs::path> shared_folders(const std::string& identifier) {
  // For user 1000 the places are /tmp/<identifier>.1000 and then the same name with .1 to .7
  // added, eight in all. The tests rely on this order.
  const std::string first = "/tmp/" + identifier + "." + std::to_string(::getuid());
  std::vector<fs::path> folders = {first};
  for (int i = 1; i < 8; ++i) folders.push_back(first + "." + std::to_string(i));
  return folders;
}

void remove_shared_folders(const std::string& identifier) {
  std::error_code ignored;
  for (const fs::path& folder : shared_folders(identifier)) fs::remove_all(folder, ignored);
}

// Every test runs in a runtime folder of its own unless it says otherwise.
class SingleInstance : public ::testing::Test {
 protected:
  SingleInstance() : runtime_("XDG_RUNTIME_DIR", runtime_folder_.path().string()) {}

  // Must be declared before runtime_: the folder then exists when the variable is set to it, and
  // is removed only after the variable is restored.
  TemporaryFolder runtime_folder_;
  ScopedVariable runtime_;
};

// The lock holder answers hand-overs and delivers what it received.
void expect_hand_over_reaches(InstanceLock& lock, const std::string& identifier) {
  // The callback refers to this local promise, which takes a single value, so the callers send
  // nothing more to the same lock afterwards.
  std::promise<HandOver> received;
  base::Status listening =
      lock.listen([&](HandOver hand_over) { received.set_value(std::move(hand_over)); });
  ASSERT_TRUE(listening) << listening.message();
  HandOver sent{{"cinderhold", "--x"}, "/work"};
  EXPECT_TRUE(send_hand_over(identifier, sent, 1000ms));
  auto arrival = received.get_future();
  // The wait is bounded, so a hand-over that was acknowledged but not delivered fails the test
  // instead of hanging it.
  ASSERT_EQ(arrival.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(arrival.get(), sent);
}

TEST_F(SingleInstance, SecondCopyHandsOverToTheLockHolder) {
  std::string identifier = test_identifier("handover");
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  ASSERT_EQ(InstanceLock::take(identifier, lock, error), InstanceLock::Outcome::Taken) << error;

  std::unique_ptr<InstanceLock> second;
  // The lock also excludes a second take within one process, so no child process is needed here.
  EXPECT_EQ(InstanceLock::take(identifier, second, error), InstanceLock::Outcome::HeldElsewhere);
  expect_hand_over_reaches(*lock, identifier);

  // The lock and its socket live in the private runtime folder.
  EXPECT_TRUE(fs::exists(runtime_folder_.path() / (identifier + ".lock")));
  EXPECT_TRUE(fs::is_socket(runtime_folder_.path() / (identifier + ".sock")));

  // Released, the name is free for the next copy, and nobody answers hand-overs any more.
  lock->release();
  EXPECT_FALSE(send_hand_over(identifier, HandOver{{"a"}, "/"}, 200ms));
  EXPECT_EQ(InstanceLock::take(identifier, second, error), InstanceLock::Outcome::Taken) << error;
  expect_hand_over_reaches(*second, identifier);
}

TEST_F(SingleInstance, HandOverWithoutARunningCopyFailsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(send_hand_over(test_identifier("nobody"), HandOver{}, 1000ms));
  // Well below the timeout of 1000 ms: with no socket to connect to, the sender must give up
  // without waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(SingleInstance, SilentHolderDoesNotKeepTheSenderPastItsTimeout) {
  std::string identifier = test_identifier("silent");
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  ASSERT_EQ(InstanceLock::take(identifier, lock, error), InstanceLock::Outcome::Taken) << error;
  // Never listening: the connection is queued but never answered.
  auto start = std::chrono::steady_clock::now();
  // The sender can connect because take already sets up the socket, before any call to listen.
  EXPECT_FALSE(send_hand_over(identifier, HandOver{{"a"}, "/"}, 300ms));
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the sender really waited for an answer, with some slack below 300
  // ms. The upper one leaves room for a slow machine.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1500ms);
}

// A copy that crashed leaves its socket and lock file behind; the next copy takes over both.
TEST_F(SingleInstance, LeftoversOfACrashedCopyDoNotHoldTheLock) {
  std::string identifier = test_identifier("crashed");
  const fs::path socket_path = runtime_folder_.path() / (identifier + ".sock");
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(stale, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  // bind creates the socket file and closing the descriptor does not remove it, which is the state
  // a crash leaves. The lock file made next is likewise present but held by nobody.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  ::close(
      ::open((runtime_folder_.path() / (identifier + ".lock")).c_str(), O_CREAT | O_RDWR, 0600));

  std::unique_ptr<InstanceLock> lock;
  std::string error;
  // The mere existence of the two files must not count as a held lock.
  ASSERT_EQ(InstanceLock::take(identifier, lock, error), InstanceLock::Outcome::Taken) << error;
  expect_hand_over_reaches(*lock, identifier);
}

// A runtime folder that others may enter, or that is a link, is not used: the lock falls back to a
// private folder of this user and says so once.
TEST_F(SingleInstance, UnsafeRuntimeFolderIsPassedOver) {
  TemporaryFolder open_folder;
  ASSERT_EQ(::chmod(open_folder.path().c_str(), 0755), 0);
  TemporaryFolder link_folder;
  const fs::path link = link_folder.path() / "link";
  fs::create_directory_symlink(runtime_folder_.path(), link);

  // Three separate reasons to refuse: a folder with mode 0755, a link even though its target is
  // private, and a path that is not absolute.
  for (const fs::path& runtime : {open_folder.path(), link, fs::path("relative/run")}) {
    SCOPED_TRACE(runtime.string());
    ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
    std::string identifier = test_identifier("unsafe");
    std::unique_ptr<InstanceLock> lock;
    std::string error;
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this one call, so output from the later steps does not
    // enter the count of lines.
    auto outcome = InstanceLock::take(identifier, lock, error);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(outcome, InstanceLock::Outcome::Taken) << error;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("XDG_RUNTIME_DIR " + runtime.string()), std::string::npos) << said;

    std::unique_ptr<InstanceLock> second;
    EXPECT_EQ(InstanceLock::take(identifier, second, error), InstanceLock::Outcome::HeldElsewhere);
    expect_hand_over_reaches(*lock, identifier);
    // Nothing may have been created in the refused folders. The second check covers the link,
    // whose target is runtime_folder_.
    EXPECT_TRUE(fs::is_empty(open_folder.path()));
    EXPECT_TRUE(fs::is_empty(runtime_folder_.path()));
    struct stat info {};
    // lstat does not follow links, so a link in this place could not pass for a folder.
    ASSERT_EQ(::lstat(shared_folders(identifier)[0].c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    // Release the lock before its folder is deleted, so that the next round starts clean with the
    // same identifier.
    lock.reset();
    remove_shared_folders(identifier);
  }
}

// A process of another user that holds names: the old abstract socket name and the first places of
// the per-user folder. Runs as "nobody" through setpriv, so it needs root.
class Squatter {
 public:
  // Holds the abstract name and `folders` (a folder owned by nobody, then a link to /tmp).
  Squatter(const std::string& identifier, const std::vector<fs::path>& folders) {
    // The leading NUL puts the name in Linux's abstract socket namespace. Folders at even
    // positions become directories with mode 0700, odd ones links to /tmp. After "ready" the
    // script blocks on standard input, so it holds the name until that pipe closes.
    const std::string script = R"PY(
import os, socket, sys
holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
holder.bind("\0" + sys.argv[1])
holder.listen(1)
for n, folder in enumerate(sys.argv[2:]):
    if n % 2 == 0:
        os.mkdir(folder, 0o700)
    else:
        os.symlink("/tmp", folder)
os.write(1, b"ready\n")
sys.stdin.read()
)PY";
    // With -c, Python's sys.argv[0] is "-c" itself, so the socket name that follows the script is
    // sys.argv[1] and the folders start at sys.argv[2].
    std::vector<std::string> arguments = {CINDERHOLD_TEST_SETPRIV,
                                          "--reuid=nobody",
                                          "--regid=nogroup",
                                          "--clear-groups",
                                          CINDERHOLD_TEST_PYTHON,
                                          "-c",
                                          script,
                                          identifier + "." + std::to_string(::getuid())};
    for (const fs::path& folder : folders) arguments.push_back(folder.string());
    // These pointers lead into the strings of arguments, so that vector must not change from here
    // until the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Pipe ends above the standard descriptors (which may be closed here), closed on exec.
    auto high = [](int fd) {
      // If a pipe end itself had number 0 or 1, one dup2 in the child could overwrite an end that
      // the other still needs.
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      return moved;
    };
    int output[2];
    int input[2];
    if (::pipe(output) != 0 || ::pipe(input) != 0) return;
    for (int* end : {&output[0], &output[1], &input[0], &input[1]}) *end = high(*end);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 stay open across exec while the four originals close. The child
    // therefore holds no write end of its own input, and closing ours gives it end of file.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.path().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns an error number and does not set errno. A pid_ of 0 means throughout
    // that there is no child to stop or reap.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(input[0]);
    // Kept open on purpose: the child lives for as long as this end does.
    stdin_ = input[1];

    pollfd watch{output[0], POLLIN, 0};
    char text[16] = {};
    // Waits at most 10 s. A child that dies early also wakes poll, through the hang-up, and the
    // read then returns 0, so it does not count as ready.
    if (pid_ > 0 && ::poll(&watch, 1, 10000) == 1) {
      // Reading one byte less than the buffer leaves a final zero, which ends the string.
      ready_ = ::read(output[0], text, sizeof text - 1) > 0 && std::string(text) == "ready\n";
    }
    ::close(output[0]);
    // Closing its input lets a late child finish before the wait. Resetting both members leaves
    // the destructor nothing to do.
    if (!ready_ && pid_ > 0) {
      ::close(stdin_);
      stdin_ = -1;
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  ~Squatter() {
    // Stopping the child frees the abstract name, but its folders and links stay, so the tests
    // remove them afterwards.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

  bool ready() const { return ready_; }
  // What the other user's process wrote to standard error.
  std::string errors() const {
    // When ready() is false the child has already been reaped, so this reads its complete output.
    std::ifstream in(errors_.path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // The spawn opens this file before setpriv switches user, so mkstemp's private mode does not
  // stand in the way; the script merely inherits the descriptor.
  struct ErrorFile {
    ErrorFile() {
      std::string pattern = (fs::temp_directory_path() / "squatter-XXXXXX").string();
      int fd = ::mkstemp(pattern.data());
      if (fd >= 0) ::close(fd);
      path_ = pattern;
    }
    ~ErrorFile() { ::unlink(path_.c_str()); }
    const fs::path& path() const { return path_; }
    fs::path path_;
  };
  ErrorFile errors_;
  pid_t pid_ = 0;
  int stdin_ = -1;
  bool ready_ = false;
};

// Changing to another user takes root, and both programs must be executable. Otherwise the tests
// that need Squatter are skipped, not failed.
bool can_run_as_another_user() {
  return ::geteuid() == 0 && ::access(CINDERHOLD_TEST_SETPRIV, X_OK) == 0 &&
         ::access(CINDERHOLD_TEST_PYTHON, X_OK) == 0;
}

TEST_F(SingleInstance, NamesHeldByAnotherUserDoNotStopTheLauncher) {
  if (!can_run_as_another_user()) GTEST_SKIP() << "needs root and setpriv to act as nobody";
  // Overrides the fixture's folder, so that the lock has to look under /tmp.
  ScopedVariable no_runtime_folder("XDG_RUNTIME_DIR", std::nullopt);
  std::string identifier = test_identifier("squatted");
  // Leftovers of an earlier run with the same process id would make the script's mkdir fail.
  remove_shared_folders(identifier);
  const auto folders = shared_folders(identifier);
  {
    Squatter squatter(identifier, {folders[0], folders[1]});
    ASSERT_TRUE(squatter.ready()) << squatter.errors();

    std::unique_ptr<InstanceLock> lock;
    std::string error;
    ::testing::internal::CaptureStderr();
    auto outcome = InstanceLock::take(identifier, lock, error);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(outcome, InstanceLock::Outcome::Taken) << error;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // Place 0 is another user's directory and place 1 a link, so the lock must settle in the
    // third, whose name ends in ".2".
    EXPECT_NE(said.find(folders[2].string()), std::string::npos) << said;
    EXPECT_NE(said.find("owned by another user"), std::string::npos) << said;

    std::unique_ptr<InstanceLock> second;
    EXPECT_EQ(InstanceLock::take(identifier, second, error), InstanceLock::Outcome::HeldElsewhere);
    expect_hand_over_reaches(*lock, identifier);
    // The other user's names are left as they were.
    struct stat info {};
    ASSERT_EQ(::lstat(folders[0].c_str(), &info), 0);
    EXPECT_NE(info.st_uid, ::getuid());
    // Running as root, the launcher could have written into this folder, so being empty shows that
    // it chose not to.
    EXPECT_TRUE(fs::is_empty(folders[0]));
    EXPECT_TRUE(fs::is_symlink(folders[1]));
  }
  remove_shared_folders(identifier);
}

// With every place taken by another user the copy still starts, without a lock, and says so.
TEST_F(SingleInstance, EveryPlaceHeldByAnotherUserLeavesTheCopyUnlocked) {
  if (!can_run_as_another_user()) GTEST_SKIP() << "needs root and setpriv to act as nobody";
  ScopedVariable no_runtime_folder("XDG_RUNTIME_DIR", std::nullopt);
  std::string identifier = test_identifier("besieged");
  remove_shared_folders(identifier);
  {
    // All eight places are taken, four as directories and four as links, which leaves no fallback.
    Squatter squatter(identifier, shared_folders(identifier));
    ASSERT_TRUE(squatter.ready()) << squatter.errors();

    std::unique_ptr<InstanceLock> lock;
    std::string error;
    ::testing::internal::CaptureStderr();
    auto outcome = InstanceLock::take(identifier, lock, error);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Taken here only means that the copy may go on; the message on standard error is what tells
    // this apart from a real lock.
    ASSERT_EQ(outcome, InstanceLock::Outcome::Taken) << error;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("running without it"), std::string::npos) << said;
    // Listening must still succeed, so that the caller needs no special case, although no sender
    // can reach this copy.
    EXPECT_TRUE(lock->listen([](HandOver) {}));
    EXPECT_FALSE(send_hand_over(identifier, HandOver{}, 200ms));
  }
  remove_shared_folders(identifier);
}

}  // namespace
}  // namespace cinderhold::os
