/*
 * Tests the self-updater, which checks a signed zip archive against a minisign public key and an
 * offered version, unpacks it into a staging folder beside the install folder, checks that folder
 * again, and exchanges it with the install folder in one step; recover settles what a killed
 * update leaves. request builds the Install value, Release holds one key pair and the archives
 * signed with it, and HeldInstall forks an install and pauses it at a chosen folder_swap step
 * through two pipes. The folder_swap test switches (step hook, unsupported exchange, exchange
 * repeat) are process-wide. Wherever this process sets one, the test clears it right after install
 * returns, before any assertion could end the test and leave it set for later cases.
 * read_description and parse_public_key are tested at the end.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_env.h"
#include "thelib/net/folder_swap.h"
#include "thelib/net/self_update.h"
#include "thelib/text/base64.h"
#include "update_signing.h"

namespace {

namespace fs = std::filesystem;
using thelib::self_update::install;
using thelib::self_update::read_description;
using qmtest::make_keys;
using qmtest::make_zip;
using qmtest::sign;

using Installed = qmtest::InstalledApp;

// Fills the Install aggregate by position: archive path, signature, offered version, install
// folder, program name, the helper programs that must also come runnable, and the running program.
// A signature from sign without a version is accepted for the default "0.8.0", as the first test
// shows.
thelib::self_update::Install request(const Installed& installed, const fs::path& archive, std::string signature,
                                     std::string version = "0.8.0") {
  return {archive.string(), std::move(signature), std::move(version), installed.app, "quillmarsh", {"quillmarsh-svg-render"},
          installed.program_path()};
}

// Requires both the owner and the others execute bits. A file at 0700 or with only group execute
// counts as not executable here.
bool is_executable(const fs::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) && (st.st_mode & S_IXOTH);
}

// Runs once with the current signature form and once with legacy set, so both forms sign can make
// must verify. The old "resources" folder goes because the previous .installed-files listed it as
// the application's own.
TEST(SelfUpdate, SignedArchiveReplacesTheInstalledFolder) {
  for (bool legacy : {false, true}) {
    Installed installed;
    auto keys = make_keys(installed.dir, "k");
    auto key = thelib::minisign::parse_public_key(keys.pubkey_setting);
    ASSERT_TRUE(key.ok()) << key.error();
    auto zip = make_zip(installed.dir, "update.zip", qmtest::release_files("new program", {{"lib/part", "x"}}));
    auto done = install(request(installed, zip, sign(keys, zip, legacy)), key.value());
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(installed.program(), "new program");
    EXPECT_TRUE(is_executable(installed.program_path()));
    EXPECT_TRUE(fs::exists(installed.app / "lib" / "part"));
    EXPECT_FALSE(fs::exists(installed.app / "resources")) << "listed as installed by the last update";
    // The new list holds files and folders, folders with a trailing slash, in sorted order. It
    // includes the program and the render helper that release_files supplies besides the extra
    // "lib/part".
    EXPECT_EQ(qmtest::read_file(installed.app / ".installed-files"), "lib/\nlib/part\nquillmarsh\nquillmarsh-svg-render\n");
    EXPECT_TRUE(installed.leftovers().empty());
  }
}

// Recorded modes are masked with 0755. For example, 04777 becomes 0755 (no set-id bit, no group or
// other write), 0664 becomes 0644, and 0700, 0600 and 0755 stay as they are.
TEST(SelfUpdate, FilesKeepTheirRecordedModesWithinSafeBounds) {
  Installed installed;
  auto keys = make_keys(installed.dir, "k");
  auto key = thelib::minisign::parse_public_key(keys.pubkey_setting).value();
  const std::pair<const char*, int> cases[] = {
      {"quillmarsh", 0755},
      {"quillmarsh-svg-render", 0700},
      {"bin/set-id", 04777},  // never set-id, never writable by others
      {"share/data", 0664},
      {"share/private", 0600},
  };
  nlohmann::json entries = nlohmann::json::object();
  // Each archive entry is an object holding its text and its recorded mode, the shape make_zip
  // takes.
  for (const auto& [name, mode] : cases) entries[name] = {{"text", name}, {"mode", mode}};
  auto zip = make_zip(installed.dir, "update.zip", entries);
  auto done = install(request(installed, zip, sign(keys, zip)), key);
  ASSERT_TRUE(done.ok()) << done.error();
  for (const auto& [name, mode] : cases) {
    struct stat st;
    ASSERT_EQ(::stat((installed.app / name).c_str(), &st), 0) << name;
    // Comparing against 07777 keeps the set-id and sticky bits in view, so a surviving set-id bit
    // would fail the check.
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode & 0755)) << name;
  }
}

// Every case must fail and leave the old program, resources/version and no leftovers behind. The
// check for "evil" in installed.dir shows the escaping entry wrote nothing beside the install
// folder.
TEST(SelfUpdate, RefusesWithoutTouchingTheInstalledFolder) {
  Installed installed;
  auto keys = make_keys(installed.dir, "k");
  auto other = make_keys(installed.dir, "other");
  auto key = thelib::minisign::parse_public_key(keys.pubkey_setting).value();
  auto good = make_zip(installed.dir, "good.zip", qmtest::release_files("new"));
  const std::string good_signature = sign(keys, good);
  // The signed digest is read in pieces of a mebibyte: a change far into a larger file counts too.
  const fs::path large = installed.dir / "large.zip";
  // Python's zipfile stores entries uncompressed by default, so the 3 << 20 = 3,145,728 bytes of
  // 'p' lie in the file as they are. Offset (3 << 20) - 10 then falls inside that data, past the
  // first mebibyte pieces of the digest.
  ASSERT_EQ(qmtest::run({"python3", "-c",
                         "import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('quillmarsh', 'p' * (3 << 20))\n",
                         large.string()})
                .code,
            0);
  const std::string large_signature = sign(keys, large);
  // Toggles the lowest bit of one byte. An index past the end falls back to the middle of the
  // file, so SIZE_MAX below flips the middle byte of good.zip.
  const auto flip = [&](const fs::path& from, const char* name, std::size_t at) {
    std::string bytes = qmtest::read_file(from);
    bytes[at < bytes.size() ? at : bytes.size() / 2] ^= 1;
    return installed.dir.write(name, bytes);
  };
  auto flipped = flip(good, "flipped.zip", SIZE_MAX);
  auto flipped_late = flip(large, "flipped_late.zip", (3 << 20) - 10);
  auto no_program = make_zip(installed.dir, "empty.zip", {{"readme", "x"}});
  // The entry is a bare string with no recorded mode, and the expected error shows it is unpacked
  // without execute permission.
  auto not_runnable = make_zip(installed.dir, "plain.zip", {{"quillmarsh", "new"}});
  auto escaping = make_zip(installed.dir, "escape.zip", qmtest::release_files("new", {{"../evil", "x"}}));
  // Every program the application starts must come runnable: a drawing needs the render helper.
  auto no_helper = make_zip(installed.dir, "no-helper.zip", {{"quillmarsh", qmtest::program("new")}});
  nlohmann::json helper_files = qmtest::release_files("new");
  // 0644 carries no execute bit for anyone, so the helper cannot run.
  helper_files["quillmarsh-svg-render"]["mode"] = 0644;
  auto plain_helper = make_zip(installed.dir, "plain-helper.zip", helper_files);
  // Only the set-user-id bit recorded: the mode kept within bounds leaves nothing.
  helper_files["quillmarsh-svg-render"]["mode"] = 04000;
  auto special_helper = make_zip(installed.dir, "special-helper.zip", helper_files);
  nlohmann::json program_files = qmtest::release_files("new");
  // 06000 is set-user-id plus set-group-id only. Masked with 0755 nothing is left, so the program
  // counts as not executable.
  program_files["quillmarsh"]["mode"] = 06000;
  auto special_program = make_zip(installed.dir, "special-program.zip", program_files);
  // A program outside the install folder, used as the running program to show that an update is
  // refused when the folder does not hold what is running.
  const fs::path stranger = installed.dir.write("elsewhere/quillmarsh", "old program");

  // Only what, archive, signature and error are given in most cases. The defaults stand for the
  // usual offer of 0.8.0, the installed program as the one running, and a file system that can
  // exchange.
  struct Case {
    const char* what;
    fs::path archive;
    std::string signature;
    const char* error;
    std::string version = "0.8.0";
    fs::path running = {};  // the installed program when empty
    bool cannot_exchange = false;  // on a file system that cannot exchange two folders
  } cases[] = {
      {"a flipped byte", flipped, good_signature, "The signature does not match the file"},
      {"a flipped byte after two mebibytes", flipped_late, large_signature, "The signature does not match the file"},
      {"another key", good, sign(other, good), "The signature was made with another key"},
      {"no signature", good, "", "Invalid signature"},
      {"a malformed signature", good, thelib::base64::encode("untrusted comment: x\nAAAA\n"), "Invalid signature"},
      {"an older release offered as newer", good, sign(keys, good, false, "0.7.1"),
       "The update archive was not signed for version 0.8.0 (its trusted comment: release version:0.7.1)"},
      {"a version that only starts the same", good, sign(keys, good, false, "0.8.0.1"), "not signed for version 0.8.0"},
      {"a signed version but another offer", good, good_signature, "not signed for version 9.0.0", "9.0.0"},
      {"no program", no_program, sign(keys, no_program), "does not hold the program quillmarsh"},
      {"a program without execute permission", not_runnable, sign(keys, not_runnable),
       "The update's program quillmarsh is not executable"},
      {"a program with only special bits", special_program, sign(keys, special_program),
       "The update's program quillmarsh is not executable"},
      {"no render helper", no_helper, sign(keys, no_helper), "does not hold the program quillmarsh-svg-render"},
      {"a render helper at 0644", plain_helper, sign(keys, plain_helper),
       "The update's program quillmarsh-svg-render is not executable"},
      {"a render helper with only special bits", special_helper, sign(keys, special_helper),
       "The update's program quillmarsh-svg-render is not executable"},
      {"an entry outside the folder", escaping, sign(keys, escaping), "outside its folder: ../evil"},
      {"a folder that does not hold the running program", good, good_signature, "does not hold the running program",
       "0.8.0", stranger},
      // Two renames would leave the install path empty between them.
      {"a file system that cannot exchange", good, good_signature,
       "cannot exchange two folders in one step (Invalid argument", "0.8.0", {}, true},
  };
  // Each case starts from the same installed folder, so these checks also prove that the refusals
  // before it changed nothing.
  for (const auto& c : cases) {
    auto asked = request(installed, c.archive, c.signature, c.version);
    if (!c.running.empty()) asked.running_program = c.running;
    // Set only for the duration of this one install, because the switch is process-wide and would
    // otherwise affect the following cases.
    thelib::folder_swap::set_exchange_unsupported_for_tests(c.cannot_exchange);
    auto done = install(asked, key);
    thelib::folder_swap::set_exchange_unsupported_for_tests(false);
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_NE(done.error().find(c.error), std::string::npos) << c.what << ": " << done.error();
    EXPECT_EQ(installed.program(), "old program") << c.what;
    EXPECT_TRUE(fs::exists(installed.app / "resources" / "version")) << c.what;
    EXPECT_TRUE(installed.leftovers().empty()) << c.what;
    EXPECT_FALSE(fs::exists(installed.dir / "evil")) << c.what;
  }
}

// The update replaces the whole folder: a program kept among other people's files (~/.local/bin)
// must not take them along, not even one that appears after the first check.
TEST(SelfUpdate, KeepsEveryFileTheApplicationDidNotInstall) {
  // Each case gets a fresh installed folder and key pair, because refusals leave the extra files
  // in place.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> extra;  // written into the install folder
    bool remove_list;
    const char* refused;  // the file named in the refusal; null when installed
    bool written_at_exchange = false;  // `extra` appears once the update is unpacked and checked
  } cases[] = {
      {"a neighbour program", {{"other-tool", "#!/bin/sh"}}, false, "holds other-tool,"},
      {"a file in a listed folder", {{"resources/mine.txt", "notes"}}, false, "holds resources/mine.txt,"},
      {"an empty folder of its own", {{"empty/", ""}}, false, "holds empty/,"},
      {"no list of installed files", {}, true, "holds resources/,"},
      {"a neighbour that the update brings", {{"lib/part", "old part"}}, false, nullptr},
      {"a file created after the check", {{"resources/late.txt", "notes"}}, false, "holds resources/late.txt,", true},
  };
  for (const auto& c : cases) {
    Installed installed;
    auto keys = make_keys(installed.dir, "k");
    auto key = thelib::minisign::parse_public_key(keys.pubkey_setting).value();
    auto zip = make_zip(installed.dir, "update.zip", qmtest::release_files("new program", {{"lib/part", "x"}}));
    // Names ending in '/' become empty folders under installed.app. The others become files
    // written through installed.dir as "app/" plus the name, which is the same folder.
    const auto write_extra = [&] {
      for (const auto& [name, content] : c.extra) {
        if (name.ends_with('/')) fs::create_directories(installed.app / name);
        else installed.dir.write("app/" + name, content);
      }
    };
    // For the late case the files are written from the Staged hook. They appear after the first
    // check of the install folder and before the exchange, and the install must still refuse.
    if (c.written_at_exchange) {
      thelib::folder_swap::set_step_hook([&](thelib::folder_swap::Step step) {
        if (step == thelib::folder_swap::Step::Staged) write_extra();
      });
    } else {
      write_extra();
    }
    // Without .installed-files nothing counts as the application's own, so even the old
    // "resources/" is named as a stranger.
    if (c.remove_list) fs::remove(installed.app / ".installed-files");
    auto done = install(request(installed, zip, sign(keys, zip)), key);
    thelib::folder_swap::set_step_hook(nullptr);
    EXPECT_TRUE(installed.leftovers().empty()) << c.what;
    // Here the only extra file is "lib/part", which the update itself brings. It is replaced,
    // ending with the archive's "x", rather than counted as foreign.
    if (!c.refused) {
      ASSERT_TRUE(done.ok()) << c.what << ": " << done.error();
      EXPECT_EQ(qmtest::read_file(installed.app / "lib" / "part"), "x") << c.what;
      continue;
    }
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_NE(done.error().find(c.refused), std::string::npos) << c.what << ": " << done.error();
    EXPECT_EQ(installed.program(), "old program") << c.what;
    for (const auto& [name, content] : c.extra) EXPECT_TRUE(fs::exists(installed.app / name)) << c.what << ": " << name;
  }
}

// Every entry, folders included, as a path relative to dir in a sorted set; for example "lib" and
// "lib/part".
std::set<std::string> tree_of(const fs::path& dir) {
  std::set<std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) tree.insert(e.path().lexically_relative(dir).string());
  return tree;
}

// The launcher starts whatever the install path holds: at each step of the update, as a kill
// there leaves it and before anything settles it, that is one whole folder whose program runs.
TEST(SelfUpdate, AKillAtEachStepLeavesARunnableProgramAtTheInstallPath) {
  using thelib::folder_swap::Step;
  const std::set<std::string> old_tree = {".installed-files", "quillmarsh", "resources", "resources/version"};
  const std::set<std::string> new_tree = {".installed-files", "quillmarsh", "quillmarsh-svg-render", "lib", "lib/part"};
  struct Case {
    Step killed_at;
    const char* runs;  // what the install path's program prints
    std::set<std::string> tree;
  } cases[] = {{Step::Staged, "old\n", old_tree}, {Step::Exchanged, "new\n", new_tree}};
  for (const auto& c : cases) {
    Installed installed;
    // The old program becomes a shell script that prints "old", so running the install path tells
    // which version it holds.
    fs::permissions(installed.dir.write("app/quillmarsh", "#!/bin/sh\necho old\n"), fs::perms(0755));
    auto keys = make_keys(installed.dir, "k");
    auto key = thelib::minisign::parse_public_key(keys.pubkey_setting).value();
    auto zip = make_zip(installed.dir, "update.zip", qmtest::release_files("#!/bin/sh\necho new\n", {{"lib/part", "x"}}));
    const auto asked = request(installed, zip, sign(keys, zip));
    // The hook and the kill run only in the child, so this process survives to examine what the
    // kill left. The child reaches _exit(1) only if the step never comes, which the WTERMSIG check
    // then reports.
    const pid_t child = ::fork();
    if (child == 0) {
      thelib::folder_swap::set_step_hook([&](Step step) {
        if (step == c.killed_at) ::raise(SIGKILL);
      });
      (void)install(asked, key);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the update did not reach the step";
    // Leftovers before recover prove the kill really stopped the update part-way.
    EXPECT_FALSE(installed.leftovers().empty()) << "the kill left the update unfinished";

    const auto ran = qmtest::run({installed.program_path().string()});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, c.runs);
    EXPECT_EQ(tree_of(installed.app), c.tree);

    // recover clears the leftovers without changing which version runs or what the folder holds.
    ASSERT_TRUE(thelib::self_update::recover(installed.app).ok());
    EXPECT_EQ(qmtest::run({installed.program_path().string()}).out, c.runs);
    EXPECT_EQ(tree_of(installed.app), c.tree);
    EXPECT_TRUE(installed.leftovers().empty());
  }
}

// The staging folders beside the installed one.
std::vector<fs::path> staging_of(const Installed& installed) {
  // Staging folders are recognised by the ".app.swap-new" prefix among the entries of
  // installed.dir.
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(installed.dir.path()))
    if (e.path().filename().string().starts_with(".app.swap-new")) found.push_back(e.path());
  return found;
}

// A key pair and update archives signed with it, made once for all cases of a test.
struct Release {
  struct Archive {
    fs::path zip;
    std::string signature;
  };
  // Signs without a version, so each archive is accepted for the default offer of 0.8.0.
  Archive archive(const std::string& name, const nlohmann::json& files) const {
    const fs::path zip = make_zip(dir, name, files);
    return {zip, sign(keys, zip)};
  }
  thelib::self_update::Install request_for(const Installed& installed, const Archive& archive) const {
    return request(installed, archive.zip, archive.signature);
  }
  qmtest::TempDir dir;
  qmtest::KeyPair keys = make_keys(dir, "k");
  thelib::minisign::PublicKey key = thelib::minisign::parse_public_key(keys.pubkey_setting).value();
};

// An install in a process of its own, as another instance runs it, held at a step until resumed.
class HeldInstall {
 public:
  // held carries one byte from the child when it reaches step at, and go carries one byte back to
  // let it continue. The hook captures the constructor's locals by reference. This holds up in the
  // child because the child never leaves the constructor: it ends through _exit.
  HeldInstall(const thelib::self_update::Install& asked, const thelib::minisign::PublicKey& key,
              thelib::folder_swap::Step at) {
    int held[2], go[2];
    EXPECT_EQ(::pipe(held), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      thelib::folder_swap::set_step_hook([&](thelib::folder_swap::Step step) {
        char byte = 0;
        if (step != at) return;
        (void)!::write(held[1], &byte, 1);
        (void)!::read(go[0], &byte, 1);
      });
      ::_exit(install(asked, key).ok() ? 0 : 1);
    }
    ::close(held[1]);
    ::close(go[0]);
    // The parent keeps only the read end of held and the write end of go. Once the child exits, no
    // write end of held remains, so held() sees the end of the pipe instead of blocking.
    held_ = held[0];
    go_ = go[1];
  }
  // Kills any child not yet waited for. wait sets pid_ to -1, so a child that has already been
  // resumed or killed is left alone.
  ~HeldInstall() {
    ::close(held_);
    ::close(go_);
    if (pid_ > 0) ::kill(pid_, SIGKILL), (void)wait();
  }
  // Whether the install reached the step.
  bool held() {
    char byte;
    return ::read(held_, &byte, 1) == 1;
  }
  // The install's exit code once resumed: 0 when it installed.
  int resume() {
    const char byte = 1;
    (void)!::write(go_, &byte, 1);
    return wait();
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    (void)wait();
  }

 private:
  // Returns the exit code, or 128 plus the signal number when a signal ended the child; for
  // example, SIGKILL (9) gives 137.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid_ = -1;
  int held_ = -1, go_ = -1;
};

// While one process installs, another one starting (which settles leftovers) leaves its staging
// folder alone, and another one installing is refused without touching anything. Once the first
// install ends (or is killed), the next one runs.
TEST(SelfUpdate, AnInstallInAnotherProcessIsLeftAlone) {
  // The archives are made and signed once and reused by both rounds, one that finishes the held
  // install and one that kills it.
  const Release release;
  const auto first = release.archive("first.zip", qmtest::release_files("first program", {{"lib/part", "x"}}));
  const auto second = release.archive("second.zip", qmtest::release_files("second program"));
  const auto& key = release.key;
  for (const bool killed : {false, true}) {
    const char* what = killed ? "killed" : "finished";
    Installed installed;
    // The first install pauses at Staged with its staging folder unpacked. Everything below runs
    // while that process is alive and holds the install.
    HeldInstall held(release.request_for(installed, first), key, thelib::folder_swap::Step::Staged);
    ASSERT_TRUE(held.held()) << what;
    const auto staging = staging_of(installed);
    ASSERT_EQ(staging.size(), 1u) << what;
    const auto unpacked = tree_of(staging[0]);

    // recover, as run by another instance starting up, must leave the live staging folder and its
    // contents exactly as they were.
    ASSERT_TRUE(thelib::self_update::recover(installed.app).ok()) << what;
    auto refused = install(release.request_for(installed, second), key);
    ASSERT_FALSE(refused.ok()) << what;
    EXPECT_EQ(refused.error(), "Another instance of the application is installing an update into " +
                                   installed.app.string() + "; this update was not installed");
    EXPECT_EQ(staging_of(installed), staging) << what;
    EXPECT_EQ(tree_of(staging[0]), unpacked) << what;
    EXPECT_EQ(installed.program(), "old program") << what;

    // After a kill, the next install succeeds and no leftovers remain, so the dead install's
    // staging folder does not block or outlive it.
    if (killed) {
      held.kill();
      auto done = install(release.request_for(installed, second), key);
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_EQ(installed.program(), "second program");
    } else {
      EXPECT_EQ(held.resume(), 0);
      EXPECT_EQ(installed.program(), "first program");
      EXPECT_TRUE(fs::exists(installed.app / "lib" / "part"));
    }
    EXPECT_TRUE(installed.leftovers().empty()) << what;
  }
}

// Right before the exchange the unpacked folder is checked against its own list: whatever
// happened to it since (another process, a full disk), a folder that is not whole never takes
// the install folder's place.
TEST(SelfUpdate, OnlyAWholeUpdateTakesTheInstallFoldersPlace) {
  // Each spoil damages the unpacked folder at the Staged step, after unpacking and before the
  // final check against .installed-files.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;  // applied to the unpacked folder
    const char* error;
  } cases[] = {
      {"a listed file gone", [](const fs::path& f) { fs::remove(f / "lib" / "part"); }, "(lib/part is missing)"},
      {"a listed folder gone", [](const fs::path& f) { fs::remove_all(f / "lib"); }, "(lib/ is missing)"},
      {"a listed folder made a file",
       [](const fs::path& f) {
         // Replaces the lib folder with a regular file of the same name, which is still reported
         // as "lib/ is missing".
         fs::remove_all(f / "lib");
         std::ofstream(f / "lib") << "x";
       },
       "(lib/ is missing)"},
      {"the program gone", [](const fs::path& f) { fs::remove(f / "quillmarsh"); }, "(quillmarsh is missing)"},
      {"the helper no longer runnable",
       [](const fs::path& f) { fs::permissions(f / "quillmarsh-svg-render", fs::perms(0644)); },
       "(The update's program quillmarsh-svg-render is not executable)"},
      {"the list gone", [](const fs::path& f) { fs::remove(f / ".installed-files"); }, "(its list of files: "},
  };
  const Release release;
  const auto update = release.archive("update.zip", qmtest::release_files("new program", {{"lib/part", "x"}}));
  for (const auto& c : cases) {
    Installed installed;
    // Runs the spoil on the single staging folder. .at(0) throws if there is none, failing the
    // case.
    thelib::folder_swap::set_step_hook([&](thelib::folder_swap::Step step) {
      if (step == thelib::folder_swap::Step::Staged) c.spoil(staging_of(installed).at(0));
    });
    auto done = install(release.request_for(installed, update), release.key);
    thelib::folder_swap::set_step_hook(nullptr);
    ASSERT_FALSE(done.ok()) << c.what;
    // Every such refusal starts with the same sentence and gives the particular cause in
    // parentheses.
    EXPECT_TRUE(done.error().starts_with("The unpacked update is not whole ")) << c.what << ": " << done.error();
    EXPECT_NE(done.error().find(c.error), std::string::npos) << c.what << ": " << done.error();
    EXPECT_EQ(installed.program(), "old program") << c.what;
    EXPECT_TRUE(installed.leftovers().empty()) << c.what;
  }
}

// An update of an earlier build that stopped half-way could leave the install folder without its
// program. The next update puts a whole version there, unless that would delete something the
// application did not install; the refusal then says how to get out.
TEST(SelfUpdate, AnInstallFolderThatLostItsProgramIsMadeWhole) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> left;  // the install folder's content
    const char* refused;  // the end of the refusal; null when installed
  } cases[] = {
      {"half an update, no list", {{"lib/part", "half"}}, nullptr},
      {"the rest of the old version, its list",
       {{"resources/version", "1.0.0"}, {".installed-files", "quillmarsh\nresources/\nresources/version\n"}},
       nullptr},
      {"an empty folder", {}, nullptr},
      {"a file of the user's",
       {{"lib/part", "half"}, {"notes.txt", "mine"}},
       "holds notes.txt, which the application did not install; the update would delete it and was not installed. The "
       "folder has lost its program quillmarsh as well: move what the application did not install out of it, or "
       "install the application afresh"},
  };
  const Release release;
  const auto update = release.archive("update.zip", qmtest::release_files("new program", {{"lib/part", "x"}}));
  for (const auto& c : cases) {
    Installed installed;
    // The install folder is emptied and refilled with only c.left, so the program is missing in
    // every case.
    fs::remove_all(installed.app);
    fs::create_directories(installed.app);
    for (const auto& [name, content] : c.left) installed.dir.write("app/" + name, content);
    auto done = install(release.request_for(installed, update), release.key);
    EXPECT_TRUE(installed.leftovers().empty()) << c.what;
    // With nothing foreign present, the result is exactly the new release's tree. Half-update
    // parts and the old resources are gone.
    if (!c.refused) {
      ASSERT_TRUE(done.ok()) << c.what << ": " << done.error();
      EXPECT_EQ(installed.program(), "new program") << c.what;
      EXPECT_EQ(tree_of(installed.app),
                (std::set<std::string>{".installed-files", "lib", "lib/part", "quillmarsh", "quillmarsh-svg-render"}))
          << c.what;
      continue;
    }
    ASSERT_FALSE(done.ok()) << c.what;
    // The refusal ends with the advice on how to get out, and each of c.left's files keeps its
    // content.
    EXPECT_TRUE(done.error().ends_with(c.refused)) << c.what << ": " << done.error();
    for (const auto& [name, content] : c.left) EXPECT_EQ(qmtest::read_file(installed.app / name), content) << c.what;
  }
}

// The install path holds a whole program at every instant of the exchange: a watcher keeps
// opening it while the exchange is repeated back and forth, until the watcher has looked during
// many of the repetitions.
TEST(SelfUpdate, TheInstallPathHoldsAProgramAtEveryInstantOfTheExchange) {
  Installed installed;
  const Release release;
  const auto update = release.archive("update.zip", qmtest::release_files("new program"));
  // repetitions counts the exchanges, watched counts the watcher's reads that began after a new
  // repetition, and missed counts reads that found neither whole program.
  std::atomic<long> repetitions{0}, watched{0}, missed{0};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    for (long last = 0; !done;) {
      // The repetition count is taken before the read, so watched rises once per read that follows
      // at least one further exchange.
      const long now = repetitions;
      const std::string program = qmtest::read_file(installed.program_path());
      if (program != "old program" && program != "new program") ++missed;
      if (now != last) ++watched, last = now;
    }
  });
  // Keeps repeating the exchange until the watcher has looked during 1000 repetitions. The cap of
  // a million stops a slow watcher from stalling the test, and the check below then reports too
  // few.
  thelib::folder_swap::set_exchange_repeat_for_tests([&] { return ++repetitions < 1'000'000 && watched < 1000; });
  auto installed_update = install(release.request_for(installed, update), release.key);
  thelib::folder_swap::set_exchange_repeat_for_tests(nullptr);
  // Set only after install returns, and the watcher is joined before any assertion, so the thread
  // never outlives the locals it reads.
  done = true;
  watcher.join();
  ASSERT_TRUE(installed_update.ok()) << installed_update.error();
  EXPECT_EQ(installed.program(), "new program");
  EXPECT_GE(watched, 1000) << "the watcher looked during too few exchanges to tell";
  EXPECT_EQ(missed, 0) << "the install path was without a whole program at " << missed << " of its checks, during "
                       << watched << " exchanges looked at";
}

TEST(SelfUpdate, PublicKeyMustBeAMinisignKey) {
  // An empty setting, text that is not base64, and base64 that is not a minisign key are all
  // refused.
  for (const char* setting : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPT0K"}) {
    EXPECT_FALSE(thelib::minisign::parse_public_key(setting).ok()) << setting;
  }
}

TEST(SelfUpdate, DescriptionOffersOnlyNewerVersions) {
  // Builds a release description with one linux-x86_64 download, varying only the version, the
  // notes and the URL.
  auto description = [](const std::string& version, nlohmann::json notes, const std::string& url) {
    return nlohmann::json{{"version", version},
                          {"notes", notes},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}};
  };
  const std::string https = "https://releases.example.invalid/app.zip";
  // Versions compare by numeric component: 0.10.0 is newer than 0.7.3 because 10 > 7, though "1"
  // sorts before "7" as text.
  auto newer = read_description(description("0.10.0", "Fixes", https), "linux-x86_64", "0.7.3");
  ASSERT_TRUE(newer.ok()) << newer.error();
  ASSERT_TRUE(newer.value().has_value());
  EXPECT_EQ(newer.value()->version, "0.10.0");
  EXPECT_EQ(newer.value()->notes, "Fixes");
  EXPECT_EQ(newer.value()->url, https);
  EXPECT_EQ(newer.value()->date, "2026-12-01T10:00:00Z");

  // Notes may be an object per language. It is kept as JSON, so notes["zh"] still reads the
  // Chinese text.
  auto per_language = read_description(description("1.0.0", {{"en", "New"}, {"zh", "新"}}, https), "linux-x86_64", "0.7.3");
  ASSERT_TRUE(per_language.ok());
  EXPECT_EQ(per_language.value()->notes["zh"], "新");

  // An equal or older version is a successful read with no offer, not an error.
  for (const char* version : {"0.7.3", "0.7.0", "0.6.9"}) {
    auto same = read_description(description(version, "", https), "linux-x86_64", "0.7.3");
    ASSERT_TRUE(same.ok()) << version;
    EXPECT_FALSE(same.value().has_value()) << version;
  }

  // A URL must be https: both plain http and a file URL are refused with "not https".
  struct Bad {
    nlohmann::json description;
    const char* error;
  } bad[] = {
      {nlohmann::json::array(), "not a JSON object"},
      {description("", "", https), "missing `version`"},
      {description("1.0.0", "", "http://releases.example.invalid/app.zip"), "not https"},
      {description("1.0.0", "", "file:///etc/passwd"), "not https"},
  };
  for (const auto& b : bad) {
    auto read = read_description(b.description, "linux-x86_64", "0.7.3");
    ASSERT_FALSE(read.ok()) << b.description.dump();
    EXPECT_NE(read.error().find(b.error), std::string::npos) << read.error();
  }
  // A platform missing from "platforms" is an error naming both the version and the platform asked
  // for.
  auto other_platform = read_description(description("1.0.0", "", https), "macos-aarch64", "0.7.3");
  ASSERT_FALSE(other_platform.ok());
  EXPECT_EQ(other_platform.error(), "The update 1.0.0 has no download for macos-aarch64");
}

}  // namespace
