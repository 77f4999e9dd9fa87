// slowtick --unpack end to end: the built program on packed files of the
// tests' own packers, the files it leaves in the folder, their owners and
// links, and what it makes of a killed run's leftovers. The long series of
// races and kills are in replace_race_test.cc.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/same_bytes.h"
#include "testing/test_banner.h"
#include "testing/test_files.h"
#include "testing/test_packers.h"
#include "tool_process.h"
#include "unpack/mz_header.h"

namespace slowtick {
namespace {

// Whether a limit on the address space leaves the program room to start:
// not under AddressSanitizer, whose shadow memory alone is more, nor under
// an emulator (a cross build's), which maps the target's whole space.
constexpr bool AddressSpaceCanBeLimited() {
#if defined(SLOWTICK_EMULATED) || defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

namespace fs = std::filesystem;
using testing::Banner;
using testing::Bytes;
using testing::ReadFile;
using testing::RunTool;
using testing::TempDir;
using testing::WriteFile;

// A program with fragments at `fragments` of its image and an overlay.
DosProgram Program(const std::vector<std::size_t>& fragments, std::size_t appended = 3000) {
  DosProgram program = testing::TestProgram(70000, 21);
  // An empty list leaves the image without a fragment, which is how a test gets a packed program
  // with nothing to repair.
  for (const std::size_t at : fragments) testing::Put(program.image, at, testing::Fragment());
  program.appended = testing::Filler(appended, 22);
  return program;
}

// The file offset of image offset `at`: the header holds two relocations.
std::uint64_t InFile(std::size_t at) { return 48 + at; }

// What a test needs to know of one packer: the name that slowtick prints for it, the extension
// that the backup gets when it is free, and the function that makes the packed file.
struct Packer {
  const char* name;
  const char* backup;
  Bytes (*pack)(const DosProgram&);
};

// The lambdas capture nothing, so each converts to the plain function pointer that Packer holds.
const Packer Packers[] = {
    {"LZEXE", "OLZ",
     [](const DosProgram& p) { return testing::PackLzexe(p, testing::LzexeVersion::V091); }},
    {"EXEPACK", "OXP", [](const DosProgram& p) { return testing::PackExepack(p); }},
};

// Builds the line expected after unpacking a file named directly. Both sizes come from the bytes
// at hand, so the expectation follows the test packers instead of fixed numbers. For a symbolic
// link the line also names the real file, and that test writes it out itself.
std::string UnpackedLine(const std::string& name, const char* packer, const Bytes& packed,
                         const Bytes& unpacked) {
  return "Unpacked " + name + ", packed with " + packer + ": " + std::to_string(packed.size()) +
         " bytes packed, " + std::to_string(unpacked.size()) + " bytes unpacked\r\n";
}

// Lists everything in the folder, so a forgotten temporary file makes a comparison fail. The names
// are sorted because directory_iterator promises no order; expected lists must therefore be in
// byte order, where GAME.OX1 comes before GAME.OXP.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UnpackCommand, ReplacesTheFileAndKeepsThePackedOriginal) {
  for (const Packer& packer : Packers) {
    SCOPED_TRACE(packer.name);
    TempDir dir;
    const DosProgram original = Program({9000, 40000});
    const Bytes packed = packer.pack(original);
    const std::string name = (dir / "GAME.EXE").string();
    WriteFile(name, packed);
    // A mode with execute bits for owner and group, to show that the new file takes its mode from
    // the old one and not from a default.
    fs::permissions(name, fs::perms(0750));

    const auto run = RunTool({"--unpack", name});

    // The expected bytes come from the program before packing, so the unpacker is checked against
    // something that never went through it.
    const Bytes unpacked = WriteDosProgram(original);
    std::string backup = (dir / "GAME.").string();
    backup += packer.backup;
    std::string expected = Banner;
    expected += UnpackedLine(name, packer.name, packed, unpacked);
    expected += "Searching " + name + "\r\n";
    // Offsets are reported for the unpacked file: image offsets 9000 and 40000 plus 48 bytes of
    // header. A DOS header is counted in paragraphs of 16 bytes, and its 28 fixed bytes with two
    // relocations of 4 bytes each, 36 in all, take three.
    expected += "Code fragment found at offset 9048\r\nCode fragment found at offset 40048\r\n";
    expected += "The packed original is kept as " + backup + "\r\nDone.\r\n\r\n";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, expected);
    EXPECT_TRUE(testing::SameBytes(ReadFile(name),
                                   testing::Repaired(unpacked, {InFile(9000), InFile(40000)})));
    EXPECT_TRUE(testing::SameBytes(ReadFile(backup), packed));
    EXPECT_EQ(Names(dir.path()),
              (std::vector<std::string>{"GAME.EXE", fs::path(backup).filename()}));
    EXPECT_EQ(fs::status(name).permissions(), fs::perms(0750));

    // The unpacked program is no packed one: a second run repairs it as it is.
    const auto again = RunTool({"--unpack", name});
    EXPECT_EQ(again.exit_code, 0);
    // There is no Unpacked line this time and no backup line: places already repaired are reported
    // but do not count as finds, so there is nothing to write.
    expected = Banner;
    expected += "Searching " + name + "\r\n";
    expected += "Already repaired at offset 9048\r\nAlready repaired at offset 40048\r\n";
    expected += "No code fragments found in this file\r\nDone.\r\n\r\n";
    EXPECT_EQ(again.output, expected);
  }
}

// The backup name is found by trying: first the packer's own extension, then the same with its
// last letter replaced by a digit from 1 up. With .olz and .ol1 taken, the packed original lands
// in .ol2, in the lower case of the file's own name.
TEST(UnpackCommand, PassesOverBackupNamesThatAreTaken) {
  TempDir dir;
  const DosProgram original = Program({9000});
  // The only case here that packs as V090; the other LZEXE files are V091.
  const Bytes packed = testing::PackLzexe(original, testing::LzexeVersion::V090);
  // The taken names must hold something other than the packed original, since a file equal to it
  // would be used again as its backup.
  const Bytes other = testing::Filler(100, 5);
  for (const char* taken : {"game.olz", "game.ol1"}) WriteFile(dir / taken, other);
  WriteFile(dir / "game.exe", packed);

  const auto run = RunTool({"--unpack", (dir / "game.exe").string()});

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("The packed original is kept as " + (dir / "game.ol2").string()),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(testing::SameBytes(ReadFile(dir / "game.ol2"), packed));
  for (const char* taken : {"game.olz", "game.ol1"}) {
    EXPECT_TRUE(testing::SameBytes(ReadFile(dir / taken), other)) << taken;
  }
}

// Whatever stops the run before the packed original is kept leaves the
// folder as it was.
TEST(UnpackCommand, FailuresLeaveTheFolderAsItWas) {
  const DosProgram original = Program({9000});
  const Bytes packed = testing::PackExepack(original);
  Bytes damaged = packed;
  // Turning the capital P of the message in the stub into a small one changes a single byte. The
  // file is still taken for an EXEPACK one, as the expected error says, but its stub no longer
  // counts as whole.
  const std::string_view message = "Packed file is corrupt";
  *std::search(damaged.begin(), damaged.end(), message.begin(), message.end()) = 'p';
  const auto all_taken = [](const fs::path& dir) {
    // Takes all ten possible names: i = 0 gives GAME.OXP, and 1 to 9 give GAME.OX1 to GAME.OX9.
    // The expected error names GAME.OX9, the last one tried.
    for (int i = 0; i < 10; ++i) {
      WriteFile(dir / (std::string("GAME.OX") + (i == 0 ? 'P' : static_cast<char>('0' + i))), {1});
    }
  };
  const struct {
    const char* title;
    Bytes bytes;
    void (*prepare)(const fs::path&);
    std::string line;
  } cases[] = {
      {"no free backup name", packed, all_taken,
       "Error while making the backup @GAME.OX9 of the file @GAME.EXE: File exists"},
      {"damaged", damaged, [](const fs::path&) {},
       "Error while unpacking the file @GAME.EXE, packed with EXEPACK: the packer's header or stub "
       "is missing or cut off"},
      {"read-only", packed,
       [](const fs::path& dir) { fs::permissions(dir / "GAME.EXE", fs::perms(0444)); },
       testing::OpenErrorLine("@GAME.EXE") + "\r\nPermission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    WriteFile(dir / "GAME.EXE", c.bytes);
    c.prepare(dir.path());
    // Listed after prepare, so that the files it made count as part of the folder to be left
    // alone.
    const std::vector<std::string> before = Names(dir.path());

    const auto run = RunTool({"--unpack", (dir / "GAME.EXE").string()});

    std::string line = c.line;
    // The table is filled before the folder exists, so its lines carry an @ where the folder and a
    // slash belong: @GAME.EXE becomes the full path of the file. A line may hold several, as the
    // backup error does.
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) {
      line.replace(at, 1, dir.path().string() + "/");
    }
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find(line + "\r\n\r\n"), std::string::npos) << run.output;
    // Done. closes a successful run; a failed one has to end with its error line.
    EXPECT_EQ(run.output.find("Done."), std::string::npos);
    EXPECT_EQ(Names(dir.path()), before);
    EXPECT_TRUE(testing::SameBytes(ReadFile(dir / "GAME.EXE"), c.bytes));
  }
}

TEST(UnpackCommand, WritesNothingWhenNothingIsLeftToRepair) {
  TempDir dir;
  // Without fragments the file is still recognized as packed and searched in its unpacked form,
  // but a program with no find is not worth replacing, so it stays packed.
  const Bytes packed = testing::PackExepack(Program({}));
  const std::string name = (dir / "GAME.EXE").string();
  WriteFile(name, packed);
  const auto before = fs::last_write_time(name);

  const auto run = RunTool({"--unpack", name});

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("No code fragments found in this file\r\nNothing written: " + name +
                            " stays packed\r\nDone.\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"GAME.EXE"});
  EXPECT_TRUE(testing::SameBytes(ReadFile(name), packed));
  // Equal bytes alone would not show a file rewritten with the same contents; the unchanged time
  // does.
  EXPECT_EQ(fs::last_write_time(name), before);
}

// A symbolic link leads to the file that is replaced, in its own folder,
// beside a backup that is a file of its own; the link stays a link.
TEST(UnpackCommand, ReplacesTheFileThatALinkLeadsTo) {
  TempDir dir;
  fs::create_directory(dir / "games");
  fs::create_directory(dir / "links");
  const DosProgram original = Program({9000});
  const Bytes packed = testing::PackLzexe(original, testing::LzexeVersion::V091);
  WriteFile(dir / "games" / "REAL.EXE", packed);
  // A relative target counts from the folder of the link, here links, and not from the working
  // directory of the run.
  fs::create_symlink("../games/REAL.EXE", dir / "links" / "LINK.EXE");
  const std::string link = (dir / "links" / "LINK.EXE").string();
  // The path in the form that the run prints: the link's folder joined with the link's text, with
  // the .. left in it.
  const std::string real = (dir / "links" / "../games/REAL.EXE").string();

  const auto run = RunTool({"--unpack", link});

  const Bytes unpacked = WriteDosProgram(original);
  EXPECT_EQ(run.exit_code, 0);
  std::string expected = Banner;
  expected += "Unpacked " + link + " (the file " + real +
              "), packed with LZEXE: " + std::to_string(packed.size()) + " bytes packed, " +
              std::to_string(unpacked.size()) + " bytes unpacked\r\n";
  expected += "Searching " + link + "\r\nCode fragment found at offset 9048\r\n";
  expected += "The packed original is kept as " + (dir / "links" / "../games/REAL.OLZ").string() +
              "\r\nDone.\r\n\r\n";
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(fs::read_symlink(link), "../games/REAL.EXE");
  // The backup and the new program belong in games; beside the link nothing may appear.
  EXPECT_EQ(Names(dir / "links"), std::vector<std::string>{"LINK.EXE"});
  EXPECT_EQ(Names(dir / "games"), (std::vector<std::string>{"REAL.EXE", "REAL.OLZ"}));
  EXPECT_TRUE(testing::SameBytes(ReadFile(dir / "games" / "REAL.EXE"),
                                 testing::Repaired(unpacked, {InFile(9000)})));
  // symlink_status does not follow links, so a backup that was itself a symbolic link would be
  // caught here.
  EXPECT_EQ(fs::symlink_status(dir / "games" / "REAL.OLZ").type(), fs::file_type::regular);
  // Even a backup made as a hard link ends with one name, because the name REAL.EXE has passed to
  // the new file.
  EXPECT_EQ(fs::hard_link_count(dir / "games" / "REAL.OLZ"), 1u);
  EXPECT_TRUE(testing::SameBytes(ReadFile(dir / "games" / "REAL.OLZ"), packed));
}

// --json with --unpack: the file's object tells the unpacking, the backup
// kept, or that nothing was written, and the file a link leads to.
TEST(UnpackCommand, JsonTellsTheUnpacking) {
  const DosProgram with_find = Program({9000});
  const Bytes lzexe = testing::PackLzexe(with_find, testing::LzexeVersion::V091);
  const Bytes repaired = testing::Repaired(WriteDosProgram(with_find), {InFile(9000)});
  const Bytes exepack = testing::PackExepack(Program({}));
  const auto unpacked = [](const char* packer, const Bytes& packed, const DosProgram& program) {
    return "\"unpacked\":{\"packer\":\"" + std::string(packer) +
           "\",\"packed_bytes\":" + std::to_string(packed.size()) +
           ",\"unpacked_bytes\":" + std::to_string(WriteDosProgram(program).size());
  };
  const std::string repaired_fields =
      "\"outcome\":\"repaired\",\"fragments\":[{\"offset\":9048,\"change\":\"repaired\"}],"
      "\"already_repaired\":[]," +
      unpacked("LZEXE", lzexe, with_find);
  const auto summary = [](const std::string& changed) {
    return "{\"type\":\"summary\",\"summary\":{\"files\":1,\"changed\":" + changed +
           ",\"fragments\":" + changed +
           ",\"already_repaired\":0,\"packed\":0,\"failed\":0,\"dry_run\":false,"
           "\"undo\":false}}\n";
  };
  const struct {
    const char* title;
    Bytes bytes;
    bool through_link;
    // The file's object after its path, with the folder as DIR.
    std::string fields;
    Bytes after;
    std::vector<std::string> names;
  } cases[] = {
      {"repaired, the original kept",
       lzexe,
       false,
       repaired_fields + "},\"backup\":{\"text\":\"DIR/GAME.OLZ\"}}",
       repaired,
       {"GAME.EXE", "GAME.OLZ"}},
      {"nothing to repair",
       exepack,
       false,
       "\"outcome\":\"nothing_found\",\"fragments\":[],\"already_repaired\":[]," +
           unpacked("EXEPACK", exepack, Program({})) + "},\"nothing_written\":true}",
       exepack,
       {"GAME.EXE"}},
      {"through a link",
       lzexe,
       true,
       repaired_fields +
           ",\"file\":{\"text\":\"DIR/REAL.EXE\"}},\"backup\":{\"text\":\"DIR/REAL.OLZ\"}}",
       repaired,
       {"GAME.EXE", "REAL.EXE", "REAL.OLZ"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const std::string name = (dir / "GAME.EXE").string();
    const std::string file = (dir / (c.through_link ? "REAL.EXE" : "GAME.EXE")).string();
    WriteFile(file, c.bytes);
    if (c.through_link) fs::create_symlink("REAL.EXE", name);
    const auto run = RunTool({"--json", "--unpack", name});
    std::string fields = c.fields;
    for (std::size_t at = 0; (at = fields.find("DIR/")) != std::string::npos;) {
      fields.replace(at, 3, dir.path().string());
    }
    EXPECT_EQ(run.exit_code, 0);
    std::string expected = "{\"type\":\"file\",\"path\":{\"text\":\"" + name + "\"},";
    expected += fields;
    expected += '\n';
    expected += summary(c.after == repaired ? "1" : "0");
    EXPECT_EQ(run.output, expected);
    EXPECT_TRUE(testing::SameBytes(ReadFile(file), c.after));
    EXPECT_EQ(Names(dir.path()), c.names);
  }
}

// What a replacement under one name would not really replace is refused
// before anything is written.
TEST(UnpackCommand, RefusesHardLinksAndDevices) {
  const Bytes packed = testing::PackExepack(Program({9000}));
  const struct {
    const char* title;
    void (*make)(const fs::path& dir, const Bytes& packed);
    const char* reason;
  } cases[] = {
      {"two names",
       [](const fs::path& dir, const Bytes& bytes) {
         WriteFile(dir / "GAME.EXE", bytes);
         // The second name raises the file's link count to 2, which is what the refusal goes by.
         fs::create_hard_link(dir / "GAME.EXE", dir / "OTHER.EXE");
       },
       "the file has more than one name (hard links), and replacing it under one would leave it "
       "packed under the others; copy it to a file of its own and unpack the copy"},
      {"a FIFO",
       [](const fs::path& dir, const Bytes&) {
         ASSERT_EQ(::mkfifo((dir / "GAME.EXE").c_str(), 0644), 0);
       },
       "not a regular file; only a regular file can be replaced by its unpacked program"},
      {"a block device",
       [](const fs::path& dir, const Bytes&) {
         // Only root may make one; without it the case is passed over.
         (void)::mknod((dir / "GAME.EXE").c_str(), S_IFBLK | 0644, makedev(7, 0));
       },
       "not a regular file; only a regular file can be replaced by its unpacked program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    c.make(dir.path(), packed);
    // The entry is missing when the device could not be made. symlink_status asks for it without
    // opening it, which matters for the FIFO.
    if (!fs::exists(fs::symlink_status(dir / "GAME.EXE"))) continue;
    const std::vector<std::string> before = Names(dir.path());
    const std::string name = (dir / "GAME.EXE").string();

    // Opening a FIFO for reading normally blocks until a writer comes, so a run that did this
    // before looking at the file type would hang here instead of failing.
    const auto run = RunTool({"--unpack", name});

    EXPECT_EQ(run.exit_code, 1);
    std::string expected = Banner;
    expected += "Error while unpacking the file " + name + ": " + c.reason + "\r\n\r\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(Names(dir.path()), before);
    // Only the file with two names has contents to compare; reading the FIFO would block the test
    // itself.
    if (fs::is_regular_file(name)) {
      EXPECT_TRUE(testing::SameBytes(ReadFile(name), packed));
    }
  }
}

struct Account {
  uid_t uid;
  gid_t gid;
};

// Looks both ids up by name, because their numbers differ between systems. {0, 0} means that the
// user or the group does not exist here; 0 is root's own id and so cannot be a real answer.
Account Nobody() {
  const passwd* user = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  if (user == nullptr || nogroup == nullptr) return {0, 0};
  return {user->pw_uid, nogroup->gr_gid};
}

// The replacement keeps the owner, group and permissions that the process
// may give it; set-user-ID and set-group-ID fall where they cannot be kept.
TEST(UnpackCommand, KeepsOwnerGroupAndModeWherePermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to others";
  const Account nobody = Nobody();
  ASSERT_NE(nobody.uid, 0u) << "no user nobody and group nogroup";
  // `file` and `mode` are set before the run; `after` and `mode_after` are what the new file must
  // have. In the last row nobody owns a file of group 0 with mode 06775: it may not give the new
  // file that group, so the file gets nogroup, and the two set-ID bits, 06000, fall, which leaves
  // 0775.
  const struct {
    const char* title;
    bool as_nobody;
    Account file;
    mode_t mode;
    Account after;
    mode_t mode_after;
  } cases[] = {
      {"root keeps another's owner and set-ID bits", false, nobody, 06755, nobody, 06755},
      {"root keeps its own", false, {0, 0}, 0640, {0, 0}, 0640},
      {"a user keeps its own", true, nobody, 0754, nobody, 0754},
      {"a user cannot keep a group it is not in", true, {nobody.uid, 0}, 06775, nobody, 0775},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    // The folder is made by root, and the runs as nobody have to create the temporary file and the
    // backup in it.
    fs::permissions(dir.path(), fs::perms(0777));
    const std::string name = (dir / "GAME.EXE").string();
    const Bytes packed = testing::PackExepack(Program({9000}));
    WriteFile(name, packed);
    // The owner is set before the mode, because a change of owner can clear the set-ID bits.
    ASSERT_EQ(::chown(name.c_str(), c.file.uid, c.file.gid), 0);
    ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
    testing::ToolOptions options;
    if (c.as_nobody) {
      // With a group set, ToolProcess also drops the supplementary groups, so the child is in
      // nogroup alone and cannot pass on group 0 by way of root's memberships.
      options.uid = nobody.uid;
      options.gid = nobody.gid;
    }

    const auto run = RunTool({"--unpack", name}, options);

    ASSERT_EQ(run.exit_code, 0) << run.output;
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.after.uid);
    EXPECT_EQ(st.st_gid, c.after.gid);
    // The mask keeps the permissions with the set-ID and sticky bits and drops the file type that
    // st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
    // The backup is the original file itself.
    ASSERT_EQ(::stat((dir / "GAME.OXP").c_str(), &st), 0);
    // Unlike the new file, the backup must show the state from before the run, with the set-ID
    // bits that the replacement may have lost.
    EXPECT_EQ(st.st_uid, c.file.uid);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// Without hard links, as on FAT, the backup is a copy that is whole before
// it takes its name, with the original's owner and mode.
TEST(UnpackCommand, CopiesTheBackupWhereLinksFail) {
  TempDir dir;
  const DosProgram original = Program({9000});
  const Bytes packed = testing::PackLzexe(original, testing::LzexeVersion::V091);
  const std::string name = (dir / "GAME.EXE").string();
  WriteFile(name, packed);
  fs::permissions(name, fs::perms(0750));
  testing::ToolOptions options;
  // The shim makes link fail with EPERM, the error Linux gives on a file system without hard
  // links, so this path can be tested on any file system.
  options.fault_shim = true;
  options.env = {"SLOWTICK_FAULT_FILE=" + name, "SLOWTICK_FAULT=link:1+:EPERM"};

  const auto run = RunTool({"--unpack", name}, options);

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("The packed original is kept as " + (dir / "GAME.OLZ").string()),
            std::string::npos);
  // The copy is written under another name first; that name must be gone as well by the end of the
  // run.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"GAME.EXE", "GAME.OLZ"}));
  EXPECT_EQ(fs::hard_link_count(dir / "GAME.OLZ"), 1u);
  EXPECT_TRUE(testing::SameBytes(ReadFile(dir / "GAME.OLZ"), packed));
  EXPECT_EQ(fs::status(dir / "GAME.OLZ").permissions(), fs::perms(0750));
  EXPECT_TRUE(testing::SameBytes(ReadFile(name),
                                 testing::Repaired(WriteDosProgram(original), {InFile(9000)})));
}

/// Runs `argv`, found on the PATH, with its output thrown away; true when
/// it ran and succeeded.
bool Command(std::vector<std::string> argv) {
  // `argv` is taken by value, so these pointers lead into strings that this function owns and that
  // live until the child has been started. The list has to end with a null pointer.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A program that is not on the PATH shows either as an error from posix_spawnp or as exit code
  // 127 of the child; both give false. The order matters too: without a started child `pid` names
  // nothing to wait for.
  return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

/// A FAT file system in an image, mounted with fusefat where it can be.
class FatImage {
 public:
  // Each step runs only when the one before it succeeded, so a missing tool leaves mounted_ false
  // instead of failing the test. The same holds without /dev/fuse, where not even the mount point
  // is made.
  explicit FatImage(const fs::path& dir) : image_(dir / "fat.img"), mount_(dir / "mnt") {
    if (!fs::exists("/dev/fuse")) return;
    fs::create_directory(mount_);
    mounted_ = Command({"truncate", "-s", "16M", image_.string()}) &&
               Command({"mkfs.vfat", image_.string()}) &&
               Command({"fusefat", "-o", "rw+", image_.string(), mount_.string()});
  }
  ~FatImage() {
    if (mounted_) (void)Command({"fusermount", "-u", mount_.string()});
  }
  FatImage(const FatImage&) = delete;
  FatImage& operator=(const FatImage&) = delete;

  // To be asked before path() is used: without a mount that path is an ordinary folder or does not
  // exist, and a test there would say nothing about FAT.
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return mount_; }

 private:
  fs::path image_;
  fs::path mount_;
  bool mounted_ = false;
};

// A real FAT, which has no links, owners or modes: the backup is a copy,
// and a killed run's temporary file goes.
TEST(UnpackCommand, OnAFatFileSystem) {
  TempDir dir;
  // Declared after `dir`, so it is destroyed first: the file system is unmounted before the folder
  // holding its image and mount point is given up.
  const FatImage fat(dir.path());
  if (!fat.mounted()) GTEST_SKIP() << "needs fusefat, mkfs.vfat and /dev/fuse";
  const DosProgram original = Program({9000});
  const Bytes packed = testing::PackLzexe(original, testing::LzexeVersion::V091);
  const std::string name = (fat.path() / "GAME.EXE").string();
  WriteFile(name, packed);
  // The name has the form of a temporary file: the program's own name, .slowtick- and six letters
  // or digits. That form is what the cleaning goes by, not the contents, which are mere filler.
  WriteFile(fat.path() / "GAME.EXE.slowtick-Ab12Cd", testing::Filler(3000, 4));

  const auto run = RunTool({"--unpack", name});

  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("The packed original is kept as " + (fat.path() / "GAME.OLZ").string()),
            std::string::npos);
  EXPECT_EQ(Names(fat.path()), (std::vector<std::string>{"GAME.EXE", "GAME.OLZ"}));
  EXPECT_TRUE(testing::SameBytes(ReadFile(fat.path() / "GAME.OLZ"), packed));
  EXPECT_TRUE(testing::SameBytes(ReadFile(name),
                                 testing::Repaired(WriteDosProgram(original), {InFile(9000)})));
}

// A killed run's leftovers go: its temporary files, and its backup, where it
// holds the original, serves again instead of a second one.
TEST(UnpackCommand, ClearsWhatAKilledRunLeft) {
  const DosProgram original = Program({9000});
  const Bytes packed = testing::PackExepack(original);
  // `leave` puts the leftovers beside GAME.EXE, `after` lists the whole folder once the run is
  // over, and `backup` is the file that the run must name as the kept original.
  const struct {
    const char* title;
    void (*leave)(const fs::path& dir, const Bytes& packed);
    std::vector<std::string> after;
    const char* backup;
  } cases[] = {
      {"temporary files",
       [](const fs::path& dir, const Bytes& bytes) {
         WriteFile(dir / "GAME.EXE.slowtick-a1B2c3", testing::Filler(5000, 9));
         // Six digits fit the form as well, and holding a whole packed program does not save the
         // file: only a backup name makes it a backup.
         WriteFile(dir / "GAME.EXE.slowtick-000000", bytes);
       },
       {"GAME.EXE", "GAME.OXP"},
       "GAME.OXP"},
      {"a backup link",
       [](const fs::path& dir, const Bytes&) {
         // The state of a run killed after it had linked the backup but before the new program
         // took the name: both names lead to one file. Two names would normally be refused as hard
         // links, so the run has to see that the other one is its own backup.
         fs::create_hard_link(dir / "GAME.EXE", dir / "GAME.OXP");
       },
       {"GAME.EXE", "GAME.OXP"},
       "GAME.OXP"},
      {"a backup copy after a taken name",
       [](const fs::path& dir, const Bytes& bytes) {
         // GAME.OXP holds other bytes and is passed over; GAME.OX1 equals the original and is used
         // again, so no GAME.OX2 appears.
         WriteFile(dir / "GAME.OXP", {1, 2, 3});
         WriteFile(dir / "GAME.OX1", bytes);
       },
       {"GAME.EXE", "GAME.OX1", "GAME.OXP"},
       "GAME.OX1"},
      {"files of others that look alike",
       [](const fs::path& dir, const Bytes&) {
         // Each name misses the form in one point: seven characters instead of six, the name of
         // another file, and a character that is neither letter nor digit. None may be removed.
         WriteFile(dir / "GAME.EXE.slowtick-1234567", {1});
         WriteFile(dir / "GAME.EX.slowtick-123456", {1});
         WriteFile(dir / "GAME.EXE.slowtick-12345!", {1});
       },
       {"GAME.EX.slowtick-123456", "GAME.EXE", "GAME.EXE.slowtick-12345!",
        "GAME.EXE.slowtick-1234567", "GAME.OXP"},
       "GAME.OXP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    WriteFile(dir / "GAME.EXE", packed);
    c.leave(dir.path(), packed);
    const std::string name = (dir / "GAME.EXE").string();

    const auto run = RunTool({"--unpack", name});

    EXPECT_EQ(run.exit_code, 0) << run.output;
    // In byte order the dot comes before E, so GAME.EX.slowtick-123456 stands ahead of GAME.EXE in
    // the expected list.
    EXPECT_EQ(Names(dir.path()), c.after);
    const fs::path backup = dir / c.backup;
    EXPECT_NE(run.output.find("The packed original is kept as " + backup.string() + "\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(testing::SameBytes(ReadFile(backup), packed));
    EXPECT_TRUE(testing::SameBytes(ReadFile(name),
                                   testing::Repaired(WriteDosProgram(original), {InFile(9000)})));
  }
}

// A failure on the temporary file names it and its folder.
TEST(UnpackCommand, NamesTheFolderOfAFailedTemporaryFile) {
  const Bytes packed = testing::PackExepack(Program({9000}));
  // The long name has 250 + 4 = 254 bytes and just fits the usual limit of 255. A temporary name
  // adds .slowtick- and six characters, 16 bytes, and at 270 is too long.
  const struct {
    const char* title;
    std::string file;
    bool as_nobody;
    const char* reason;
  } cases[] = {
      {"a folder that the user may not write", "GAME.EXE", true, "Permission denied"},
      {"a name too long for a temporary beside it", std::string(250, 'G') + ".EXE", false,
       "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    testing::ToolOptions options;
    if (c.as_nobody) {
      // Only root can start the child as another user; for others this case is left out and the
      // next one still runs.
      if (::geteuid() != 0) continue;
      const Account nobody = Nobody();
      options.uid = nobody.uid;
      options.gid = nobody.gid;
    }
    TempDir dir;
    const std::string name = (dir / c.file).string();
    WriteFile(name, packed);
    // The file itself is open to everyone, so the refusal can come only from the folder, where
    // mode 0755 lets nobody but its owner create files.
    fs::permissions(name, fs::perms(0666));
    fs::permissions(dir.path(), fs::perms(0755));

    const auto run = RunTool({"--unpack", name}, options);

    EXPECT_EQ(run.exit_code, 1);
    // The find is reported before the error: the temporary file is made only once there is
    // something to write.
    EXPECT_NE(run.output.find("Code fragment found at offset 9048\r\nError while creating a "
                              "temporary file in the folder " +
                              dir.path().string() + ": " + c.reason + "\r\n\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{c.file});
    EXPECT_TRUE(testing::SameBytes(ReadFile(name), packed));
  }
}

// A file put under the name by another program while a run holds the one
// it read is not this run's to replace: it stops and changes nothing.
TEST(UnpackCommand, StopsWhenTheNameLeadsElsewhereBeforeTheRename) {
  TempDir dir;
  const Bytes packed = testing::PackExepack(Program({9000}));
  const Bytes other = testing::Filler(5000, 8);
  const std::string name = (dir / "GAME.EXE").string();
  WriteFile(name, packed);
  testing::ToolOptions options;
  options.fault_shim = true;
  // Held right where the backup is made, after the program's file is
  // written.
  options.env = {"SLOWTICK_FAULT_FILE=" + name, "SLOWTICK_FAULT=link:1:stop"};
  // RunTool would wait for the end, but the test has to act while the child is held, so it drives
  // the process by hand.
  testing::ToolProcess run({"--unpack", name}, options);
  run.WaitStopped();
  // Written under another name and then renamed, because writing to GAME.EXE directly would change
  // the very file that the run holds open. The rename leaves that file alone and only makes the
  // name lead elsewhere.
  WriteFile(dir / "NEW.EXE", other);
  fs::rename(dir / "NEW.EXE", name);
  run.Signal(SIGCONT);
  const testing::ToolResult result = run.Wait();

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("Code fragment found at offset 9048\r\nError while replacing the "
                               "file " +
                               name +
                               ": the name no longer leads to the file that was read, so nothing "
                               "was replaced\r\n\r\n"),
            std::string::npos)
      << result.output;
  // Neither the temporary file, already written when the run was held, nor a backup may remain.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"GAME.EXE"});
  EXPECT_TRUE(testing::SameBytes(ReadFile(name), other));
}

// A program whose packed load image needs more memory than the system
// gives gets a line and exit code 1, not an abort; nothing is written.
TEST(UnpackCommand, TooLittleMemoryIsAnErrorLine) {
  if (!AddressSpaceCanBeLimited()) GTEST_SKIP() << "the program needs more than the limit here";
  const char* const prlimit = "/usr/bin/prlimit";
  if (::access(prlimit, X_OK) != 0) GTEST_SKIP() << "needs prlimit";
  TempDir dir;
  Bytes packed = testing::PackExepack(Program({9000}, 0));
  // The header's largest load image, 32 MiB, which unpacking reads whole.
  packed[4] = 0xFF;
  packed[5] = 0xFF;
  // Bytes 4 and 5 count the pages of 512 bytes, low byte first, and now say 0xFFFF. Bytes 2 and 3
  // tell how much of the last page is used, where 0 stands for all of it.
  packed[2] = 0;
  packed[3] = 0;
  const std::string name = (dir / "GAME.EXE").string();
  WriteFile(name, packed);
  // 65535 pages of 512 bytes are 33,553,920 bytes, the size that the header now claims. The file
  // must really be that long, or it would fail as cut off rather than for want of memory. Growing
  // it by resize_file adds a hole, not written data.
  const std::uintmax_t size = std::uintmax_t{0xFFFF} * 512 + 1000;
  fs::resize_file(name, size);
  testing::ToolOptions options;
  // 16 MiB of address space is enough for the program to start, but only half of what the load
  // image needs. prlimit sets the limit and then runs slowtick with the parameters that follow.
  options.wrapper = {prlimit, "--as=16777216"};

  const auto run = RunTool({"--unpack", name}, options);

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output,
            Banner + "Error while unpacking the file " + name + ": not enough memory\r\n\r\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"GAME.EXE"});
  EXPECT_EQ(fs::file_size(name), size);
}

/// Expects the file `path` to be `size` bytes that are zero but for
/// `regions` (offset, bytes), read in blocks, never whole.
void ExpectZeroBut(const fs::path& path, std::uint64_t size,
                   const std::vector<std::pair<std::uint64_t, Bytes>>& regions) {
  // A failed ASSERT leaves this function only; the calling test goes on with its next check.
  ASSERT_EQ(fs::file_size(path), size) << path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  constexpr std::size_t Block = std::size_t{1} << 20;
  Bytes got(Block);
  Bytes want(Block);
  for (std::uint64_t at = 0; at < size; at += Block) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(Block, size - at));
    ASSERT_EQ(::pread(fd, got.data(), count, static_cast<off_t>(at)), static_cast<ssize_t>(count));
    // Cleared for every block, as the bytes of a region in the block before would otherwise still
    // be expected here.
    std::fill(want.begin(), want.end(), 0);
    for (const auto& [offset, bytes] : regions) {
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A region may cross the edge of a block, so each byte is tested by itself. The find at
        // 2^30 + 12345, for example, begins in the block at 2^30, at index 12345.
        if (offset + i >= at && offset + i < at + count)
          want[static_cast<std::size_t>(offset + i - at)] = bytes[i];
      }
    }
    if (!std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(count), want.begin())) {
      ADD_FAILURE() << path << " differs in the block at " << at;
      // One report is enough: a shifted tail could otherwise give up to 2048 of them for a file of
      // 2 GiB.
      break;
    }
  }
  ::close(fd);
}

// A packed program with a sparse tail of 2 GiB, a find in its image and one
// in the tail: unpacked with memory for the load image and a buffer, not
// for the file; the holes stay holes in the program and in a copied backup.
TEST(UnpackMemory, ASparseTailOfTwoGibStaysInTheFile) {
  const DosProgram original = Program({9000}, 0);
  const Bytes packed = testing::PackExepack(original);
  const Bytes head = testing::Repaired(WriteDosProgram(original), {InFile(9000)});
  constexpr std::uint64_t Size = std::uint64_t{2} << 30;
  constexpr std::uint64_t TailFind = (std::uint64_t{1} << 30) + 12345;
  // The tail follows the unpacked program as it followed the packed one, so all of it moves by the
  // difference of the two sizes. If 50000 packed bytes became 70000, the find would move from
  // 1073754169 to 1073774169. Adding before subtracting keeps the unsigned values from wrapping.
  const std::uint64_t unpacked_find = head.size() + TailFind - packed.size();
  const struct {
    const char* title;
    bool links;
  } cases[] = {{"a link as the backup", true}, {"a copy as the backup", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const std::string name = (dir / "GAME.EXE").string();
    WriteFile(name, packed);
    {
      // Opened for reading and writing, since output alone would empty the file. Writing beyond
      // the end leaves a hole between the packed program and the find.
      std::fstream file(name, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(static_cast<std::streamoff>(TailFind));
      const Bytes fragment = testing::Fragment();
      file.write(reinterpret_cast<const char*>(fragment.data()),
                 static_cast<std::streamsize>(fragment.size()));
    }
    // The rest up to 2 GiB is a hole too, so the file takes little room on a file system that
    // supports them.
    fs::resize_file(name, Size);
    testing::ToolOptions options;
    if (!c.links) {
      // With link failing, the backup has to be copied, and the copy must neither fill the holes
      // nor load the file into memory.
      options.fault_shim = true;
      options.env = {"SLOWTICK_FAULT_FILE=" + name, "SLOWTICK_FAULT=link:1+:EPERM"};
    }

    const auto run = RunTool({"--unpack", name}, options);

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("Code fragment found at offset 9048\r\nCode fragment found at "
                              "offset " +
                              std::to_string(unpacked_find) + "\r\n"),
              std::string::npos)
        << run.output;
    // The largest child so far: the runs of this test.
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    // Linux counts ru_maxrss in KiB, so the bound is 64 MiB, a 32nd of the file: a run that read
    // the whole file into memory would go far beyond it.
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KiB at most";
    const std::uint64_t unpacked_size = head.size() + Size - packed.size();
    // The find in the tail must be repaired in the program, while the backup below still holds it
    // as it was.
    ExpectZeroBut(name, unpacked_size, {{0, head}, {unpacked_find, testing::RepairedFragment()}});
    ExpectZeroBut(dir / "GAME.OXP", Size, {{0, packed}, {TailFind, testing::Fragment()}});
    for (const char* file : {"GAME.EXE", "GAME.OXP"}) {
      struct stat st {};
      ASSERT_EQ(::stat((dir / file).c_str(), &st), 0);
      // st_blocks counts units of 512 bytes that are really allocated. The bound is 16 MiB; with
      // its holes filled, a file would take about 2 GiB.
      EXPECT_LT(st.st_blocks * 512, 16 << 20) << file << " is written out";
    }
  }
}

// Not a file named --unpack, which is reached as ./--unpack.
TEST(UnpackCommand, TheSwitchAloneGetsTheUsage) {
  const auto run = testing::RunTool({"--unpack"});
  // Wrong usage has an exit code of its own, 2, apart from the 1 of the failed runs above.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.output.find("  Usage:  slowtick.exe filename.ext"), std::string::npos);
}

}  // namespace
}  // namespace slowtick
