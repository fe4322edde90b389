// The first start's dialogue, answered on standard input.
#include <gtest/gtest.h>

#include <filesystem>

#include "machine.h"
#include "main/pairing.h"
#include "platform/fs.h"
#include "sites.h"
#include "version.h"

namespace {

using cmtest::machine;
using cmtest::readOr;

const std::string kSave =
    "CindermothDB = {\n\t[\"chars\"] = {\n\t\t[\"Player-1-0A\"] = {\n\t\t\t[\"full\"] = "
    "\"Alpha-Realm\",\n\t\t\t[\"share\"] = {\n\t\t\t\t[\"me\"] = "
    "true,\n\t\t\t},\n\t\t},\n\t},\n}\n";

// A code the local site knows, so the first copy opens there.
std::string knownCode() {
  std::string code = *cm::newCode();
  EXPECT_TRUE(plat::fs::appendFile(sites::hostPath(sites::value("codes")), code + "\n"));
  return code;
}

// The base class provides t and env and is built first, so root can use t. The variable set here
// leads the program's search to the folder under which the tests put their saves.
struct firstStart : machine {
  std::string root = plat::fs::join(t.file("Program Files (x86)"), "World of Warcraft");
  firstStart() { env.push_back({"ProgramFiles(x86)", t.file("Program Files (x86)")}); }
  // The default argument is evaluated at each call, so a start without an explicit code registers
  // a new one with the site. The input holds the answers, one per line.
  cmtest::ran start(const std::string& input, const std::string& code = knownCode()) {
    return run({"--server", sites::base("plain"), "--code", code}, input);
  }
  std::string savedFile() const {
    std::string cfg = readOr(config, "");
    size_t at = cfg.find("\"file\": \"");
    if (at == std::string::npos) return "";
    size_t end = cfg.find('"', at + 9);
    std::string v = cfg.substr(at + 9, end - at - 9);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\') ++i;
      if (i < v.size()) out += v[i];
    }
    return out;
  }
};

TEST(Setup, OneFileFoundIsTakenWithoutAQuestion) {
  firstStart m;
  std::string path = m.addSave(m.root, "_retail_", "ACC", kSave);
  // The first line declines starting with Windows; the empty second line is the Enter that closes
  // the program.
  cmtest::ran r = m.start("n\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Cindermoth Sync " CM_VERSION ": set up\n\nFound " + path + "\n\n", 0), 0u)
      << r.out;
  EXPECT_EQ(r.out.find("Which one?"), std::string::npos);
  EXPECT_NE(r.out.find("\nThe first sealed copy is on the site.\n"
                       "Opening My Cindermoth in your browser, already paired with this PC.\n"
                       "(Another browser or your phone: run \"cindermoth-sync --open\", or use "
                       "the device code on My Cindermoth.)\n"),
            std::string::npos)
      << r.out;
  // The answers come from piped input and are not echoed, so the next message follows the question
  // on the same line.
  EXPECT_NE(r.out.find("Start with Windows and send after each game session? [Y/n] Run "
                       "\"cindermoth-sync --now\" whenever you want to send it.\nPress Enter to "
                       "close."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(m.savedFile(), path);
  // The time is stored by a send, so the first copy went out during the set-up itself.
  EXPECT_NE(readOr(m.config).find("\"last_sent\""), std::string::npos);
#ifndef _WIN32
  // The browser got the pairing address of this PC.
  std::string opened = readOr(m.t.file("browser"), "");
  EXPECT_EQ(opened.rfind(sites::base("plain") + "/me/#pair=cmv1.", 0), 0u) << opened;
#endif
}

// A save with no ticked character: nothing goes to the site, and the set-up says so.
TEST(Setup, NoTickedCharacterIsNotCalledASentCopy) {
  firstStart m;
  // This character has no "share" table at all, which counts as not ticked.
  m.addSave(m.root, "_retail_", "ACC",
            "CindermothDB = {\n\t[\"chars\"] = {\n\t\t[\"Player-1-0A\"] = {\n\t\t\t[\"full\"] = "
            "\"Alpha-Realm\",\n\t\t},\n\t},\n}\n");
  cmtest::ran r = m.start("n\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("The first sealed copy is on the site."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nNo copy was sent yet: none of your characters is ticked \"Include in "
                       "My Cindermoth\". Tick one in game (/cindermoth share); it goes with the "
                       "next send.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readOr(m.config).find("\"last_sent\""), std::string::npos);
}

#ifndef _WIN32
// xdg-open ending with 3 (no browser set up) is a browser that did not open; the pairing
// address is never printed.
TEST(Setup, ABrowserThatDoesNotOpenIsSaidWithoutTheAddress) {
  firstStart m;
  m.addSave(m.root, "_retail_", "ACC", kSave);
  ASSERT_TRUE(plat::fs::writeFile(m.t.file("bin/xdg-open"), "#!/bin/sh\nexit 3\n", 0700));
  // Made here rather than by the default argument, so that the output can be searched for it.
  std::string code = knownCode();
  cmtest::ran r = m.start("n\n\n", code);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nCould not open the browser: no browser is set up on this system "
                       "(xdg-open ended with status 3)\nOpen My Cindermoth in a browser later "
                       "with \"cindermoth-sync --open\".\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("/me/#pair="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(code.substr(5, 20)), std::string::npos) << r.out;
  cmtest::ran open = m.run({"--open"});
  // A browser that does not open is reported in the text, not in the exit status.
  EXPECT_EQ(open.status, 0);
  EXPECT_EQ(open.out,
            "Could not open the browser: no browser is set up on this system (xdg-open ended "
            "with status 3)\n");
}
#endif

TEST(Setup, NoFileFoundAsksForAPathUntilOneExists) {
  firstStart m;
  std::string real = plat::fs::join(m.t.file("elsewhere"), "Cindermoth.lua");
  ASSERT_TRUE(plat::fs::mkdirAll(m.t.file("elsewhere")));
  ASSERT_TRUE(plat::fs::writeFile(real, kSave));
  // No save was added under root, so the search finds nothing. Both paths are given in quotes, and
  // the stored path must come out without them. The first names a missing file, which brings the
  // question up again.
  cmtest::ran r = m.start("\"" + m.t.file("nothing.lua") + "\"\n\"" + real + "\"\nn\n\n");
  EXPECT_EQ(r.status, 0);
  const std::string ask = "Cindermoth.lua was not found. Paste its full path: ";
  EXPECT_NE(r.out.find(ask + "  no file there\n" + ask + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(m.savedFile(), real);
}

TEST(Setup, APathAnswerOfTensOfMegabytesIsCutAndAskedAgain) {
  firstStart m;
  std::string real = plat::fs::join(m.t.file("elsewhere"), "Cindermoth.lua");
  ASSERT_TRUE(plat::fs::mkdirAll(m.t.file("elsewhere")));
  ASSERT_TRUE(plat::fs::writeFile(real, kSave));
  // 64 MiB on one line: the program holds its first 32 KiB only. The input is made in a
  // file a piece at a time, so that this test's own memory stays small (a program started
  // later may be measured, and counts what its starter held).
  m.inputFile = m.t.file("answers");
  // One piece is 1048576 bytes, and 64 of them make the 64 MiB line.
  const std::string piece(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(plat::fs::appendFile(m.inputFile, piece));
  // The leading line end closes the long answer, so the real path is read as an answer of its own.
  ASSERT_TRUE(plat::fs::appendFile(m.inputFile, "\n" + real + "\nn\n\n"));
  if (cmtest::kMemoryLimits) m.memoryLimit = 96LL << 20;
  // The empty text is not the input here; the answers come from inputFile.
  cmtest::ran r = m.start("");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ask = "Cindermoth.lua was not found. Paste its full path: ";
  EXPECT_NE(r.out.find(ask + "  no file there\n" + ask + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(m.savedFile(), real);
}

TEST(Setup, SeveralFilesArePickedByNumber) {
  firstStart m;
  std::string a = m.addSave(m.root, "_classic_", "ONE", kSave);
  std::string b = m.addSave(m.root, "_retail_", "ONE", kSave);
  std::string c = m.addSave(m.root, "_retail_", "TWO", kSave);
  // With three files, 0 and 4 lie just outside the range and x is no number, so each brings the
  // question again. The fourth answer counts as 2 despite the space before it and the words after
  // it, which makes four questions in all.
  cmtest::ran r = m.start("0\n4\nx\n 2 and the rest\nn\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Cindermoth files found:\n  1. " + a + "\n  2. " + b + "\n  3. " + c +
                       "\nWhich one? Which one? Which one? Which one? \n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(m.savedFile(), b);
}

TEST(Setup, TheSameFileThroughTwoRootsIsListedOnce) {
  firstStart m;
  std::string path = m.addSave(m.root, "_retail_", "ACC", kSave);
#ifdef _WIN32
  std::string other = m.t.file("PROGRAM FILES (X86)");  // the same folder, other letter case
#else
  // Elsewhere a symbolic link provides the second way to the same folder, so comparing path texts
  // is not enough to spot the duplicate.
  std::string other = m.t.file("PROGRAM FILES (X86)");
  std::filesystem::create_directory_symlink(m.t.file("Program Files (x86)"), other);
#endif
  m.env.push_back({"ProgramFiles", other});
  cmtest::ran r = m.start("n\n\n");
  // "Found" is the wording for a single file. Had the file been listed twice, the program would
  // have asked which one to take.
  EXPECT_NE(r.out.find("\nFound " + path + "\n"), std::string::npos) << r.out;
}

TEST(Setup, ADamagedCodeEndsTheSetupWithNothingSaved) {
  firstStart m;
  m.addSave(m.root, "_retail_", "ACC", kSave);
  // The site is not told this code, as the set-up ends before anything is sent.
  std::string code = *cm::newCode();
  cmtest::ran r = m.start("", code.substr(0, code.size() - 1));
  EXPECT_EQ(r.status, 0);
  // The whole output is compared: although a save exists, no "Found" line appears, so the code is
  // refused before any file is reported.
  EXPECT_EQ(r.out, "Cindermoth Sync " CM_VERSION
                   ": set up\n\nthat pairing code is not complete: copy it again "
                   "from My Cindermoth\n");
  EXPECT_FALSE(plat::fs::exists(m.config));
}

TEST(Setup, TheEndOfTheInputEndsTheSetupWithNothingSaved) {
  firstStart m;
  // With no save to find, the first question is the one for a path. The input is already at its
  // end, so the program must stop instead of asking again.
  cmtest::ran r = m.start("");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("nothing was saved"), std::string::npos) << r.out;
  EXPECT_FALSE(plat::fs::exists(m.config));
}

TEST(Setup, StartUpQuestion) {
  // A word starting with n in either case declines; an empty line takes the default, which is yes.
  struct {
    const char* answer;
    bool accepted;
  } cases[] = {{"n", false}, {"N", false}, {"nope", false}, {"", true}, {"y", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.answer + "'");
    firstStart m;
    m.addSave(m.root, "_retail_", "ACC", kSave);
    cmtest::ran r = m.start(std::string(c.answer) + "\n\n");
    EXPECT_EQ(r.status, 0);
    bool said = r.out.find(
                    "It will start when you sign in to Windows. Starting it now as "
                    "well.\n") != std::string::npos;
    EXPECT_EQ(said, c.accepted) << r.out;
    // The hint about --now belongs to a refusal, so exactly one of the two messages may appear.
    EXPECT_EQ(r.out.find("Run \"cindermoth-sync --now\" whenever") == std::string::npos,
              c.accepted);
    // An accepted answer starts the watcher at once, so it is ended before --remove runs.
    m.endWatchers();
    // Accepted or not, --remove leaves no start-up entry.
    cmtest::ran removed = m.run({"--remove"});
    EXPECT_EQ(removed.status, 0);
  }
}

}  // namespace
