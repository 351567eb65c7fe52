/*
 * Runs TIniFile on real files in a temporary folder and checks both the values it reads and the
 * exact text it leaves on disk. The fixture gives each test an empty folder; a test then puts raw
 * text there or lets the class create the file, writes through the class, and compares the result
 * with contents(), which reads the file without the class. The later tests turn to writes that
 * must fail, to symbolic links that must survive a write, and to escaped text. Where a write fails
 * or goes through links, the folder is also searched for leftover files.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using platform::TIniFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's folders.
        FDir = fs::temp_directory_path() /
               ("kestrova-ini-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FPath = (FDir / "kestrova").string();
    }
    // The folder gets its write permission back first: a test may leave it at 0555, and an
    // ordinary user could not then delete the file inside it.
    void TearDown() override {
        ::chmod(FDir.c_str(), 0755);
        fs::remove_all(FDir);
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before a TIniFile reads it.
    void put(const std::string& text) { std::ofstream(FPath, std::ios::binary) << text; }
    std::string contents() const {
        std::ifstream in(FPath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path FDir;
    std::string FPath;
};

struct TReadCase {
    const char* value; // nullptr: the key is missing
    int fallback;
    int integer;
    bool boolean; // read with the fallback as Boolean default (fallback != 0)
};

} // namespace

TEST_F(IniFileTest, ReadsIntegersAndBooleansByTheRules) {
    // The integer is the fallback unless the whole text is a number that fits: "0x1F" gives 16 +
    // 15 = 31, while "0x" has no digits and "12abc" has a tail. "99999999999" is too large for a
    // 32-bit int and gives 4, but "0xFFFFFFFF" fills exactly 32 bits and gives -1. A sign before
    // 0x is refused, and blanks around a number are ignored. The Boolean is true for any integer
    // result but 0.
    const TReadCase cases[] = {
        {"42", 7, 42, true},    {"-17", 7, -17, true},
        {"+5", 7, 5, true},     {"0", 1, 0, false},
        {"2", 0, 2, true},      {"0x1F", 7, 31, true},
        {"0XfF", 7, 255, true}, {"0x", 7, 7, true},
        {"0xG1", 7, 7, true},   {"abc", 1, 1, true},
        {"abc", 0, 0, false},   {"yes", 1, 1, true},
        {"", 9, 9, true},       {"12abc", 3, 3, true},
        {"-", 3, 3, true},      {"99999999999", 4, 4, true},
        {"-0x10", 4, 4, true},  {"0xFFFFFFFF", 4, -1, true},
        {" 12 ", 4, 12, true},  {nullptr, 5, 5, true},
        {nullptr, 0, 0, false},
    };
    for (const auto& c : cases) {
        // [Other] holds a key of the same name, so a reader that ignored sections would return 1
        // for the missing key instead of the fallback 5 or 0.
        put(std::string("[Other]\nValue=1\n[Main]\n") +
            (c.value ? std::string("Value=") + c.value + "\n" : std::string()));
        TIniFile ini(FPath);
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        EXPECT_EQ(ini.readInteger("Main", "Value", c.fallback), c.integer);
        EXPECT_EQ(ini.readBool("Main", "Value", c.fallback != 0), c.boolean);
    }
}

TEST_F(IniFileTest, NamesMatchWithoutCaseAndMissingPiecesGiveDefaults) {
    put("[mAiN]\nSTAYONTOP=0\nleft=-300\n");
    TIniFile ini(FPath);
    // The fallbacks differ from the stored values, so a result shows its source: 0 can only come
    // from the file here, since the fallback is 1.
    EXPECT_EQ(ini.readInteger("Main", "StayOnTop", 1), 0);
    EXPECT_EQ(ini.readInteger("MAIN", "Left", 0), -300);
    EXPECT_EQ(ini.readInteger("Main", "Top", 11), 11);
    EXPECT_EQ(ini.readInteger("Other", "Left", 12), 12);
    EXPECT_TRUE(TIniFile((FDir / "absent").string()).readBool("Main", "Tray", true));
}

TEST_F(IniFileTest, WritingOneKeyKeepsEverythingElse) {
    // The section is spelled [main], so a write to "Main" must find it without regard to case and
    // not add a second section.
    const std::string before = "; kept comment\n[Colours]\nback=1\n\n[main]\n"
                               "Tray=1\n# note\nLeft=5\n\n[Later]\nx=y\n";
    put(before);
    TIniFile ini(FPath);
    ASSERT_TRUE(ini.writeInteger("Main", "Left", -20));
    // A new key goes after the last key of its section, ahead of the blank line before [Later].
    // The missing section Fresh is added at the end of the file after a blank line.
    ASSERT_TRUE(ini.writeInteger("Main", "Top", 30));
    ASSERT_TRUE(ini.writeBool("Fresh", "Flag", false));
    EXPECT_EQ(contents(), "; kept comment\n[Colours]\nback=1\n\n[main]\n"
                          "Tray=1\n# note\nLeft=-20\nTop=30\n\n[Later]\nx=y\n\n[Fresh]\nFlag=0\n");
    EXPECT_EQ(ini.readInteger("Main", "Left", 0), -20);
    EXPECT_EQ(ini.readInteger("Main", "Top", 0), 30);
}

TEST_F(IniFileTest, CreatesTheFileAndKeepsCrLfLineEnds) {
    TIniFile ini(FPath);
    ASSERT_TRUE(ini.writeBool("Main", "Tray", true));
    ASSERT_TRUE(ini.writeInteger("Main", "StayOnTop", 0));
    EXPECT_EQ(contents(), "[Main]\nTray=1\nStayOnTop=0\n");

    // The file changes behind an object that has already written to it. The next write must start
    // from the text on disk: StayOnTop from the earlier text may not come back, and the line ends
    // must now be CR LF.
    put("[Main]\r\nTray=0\r\n");
    ASSERT_TRUE(ini.writeBool("Main", "Tray", true));
    EXPECT_EQ(contents(), "[Main]\r\nTray=1\r\n");
}

TEST_F(IniFileTest, AFailedWriteIsReportedAndLeavesTheOldFileIntact) {
    const std::string before = "[Main]\nTray=0\nLeft=3\n";
    put(before);
    ASSERT_EQ(::chmod(FDir.c_str(), 0555), 0);
    // Root writes into read-only folders, so the write runs as "nobody" then.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // A failed expectation in the child would not reach the parent's results, so the exit status
    // carries the answer: 0 for a refused write, 1 for a write that claimed success, 3 if root
    // could not be given up.
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        TIniFile ini(FPath);
        ::_exit(ini.writeInteger("Main", "Left", 99) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so that case is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report its failure";
    EXPECT_EQ(contents(), before);
    // The one entry is the settings file itself; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator{}), 1);
}

TEST_F(IniFileTest, AWriteIntoAMissingFolderIsReported) {
    // With the path alone, TIniFile does not make missing folders.
    TIniFile ini((FDir / "gone" / "kestrova").string());
    EXPECT_FALSE(ini.writeInteger("Main", "Left", 1));
}

// The file behind a chain of links gets the new text in its own folder and keeps its
// permission bits; every link stays as it was.
TEST_F(IniFileTest, WritesGoThroughLinksToTheFileAtTheEnd) {
    const struct {
        const char* way;
        // name in FDir -> the link's text; "ABS/x" stands for FDir/x as an absolute path
        std::vector<std::pair<std::string, std::string>> links;
        std::string target; // relative to FDir
        bool exists;
        // For an existing file these bits are set before the write and expected after it; for the
        // dangling link they are the bits expected on the new file.
        mode_t mode;
    } cases[] = {
        {"no link", {}, "kestrova", true, 0640},
        {"absolute link", {{"kestrova", "ABS/elsewhere/real"}}, "elsewhere/real", true, 0600},
        {"relative link", {{"kestrova", "elsewhere/real"}}, "elsewhere/real", true, 0604},
        {"chain",
         {{"kestrova", "hop"}, {"hop", "elsewhere/../elsewhere/real"}},
         "elsewhere/real",
         true,
         0600},
        {"dangling link: the file is made where it points",
         {{"kestrova", "elsewhere/new"}},
         "elsewhere/new",
         false,
         0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // The cases reuse the same names, so links and files of the case before must be gone.
        fs::remove_all(FDir);
        fs::create_directories(FDir / "elsewhere");
        const fs::path target = FDir / c.target;
        if (c.exists) {
            std::ofstream(target) << "[Main]\nTray=0\n; kept\n";
            // Set explicitly because the umask affects the mode at creation. Bits such as 0604
            // would expose a replacement file made with default permissions.
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        }
        std::vector<std::pair<fs::path, fs::path>> links;
        for (const auto& [name, text] : c.links) {
            // rfind with position 0 tests for a prefix, and substr(4) drops "ABS/". Other texts
            // stay relative, and the system resolves them from the folder that holds the link.
            fs::path to = text.rfind("ABS/", 0) == 0 ? FDir / text.substr(4) : fs::path(text);
            fs::create_symlink(to, FDir / name);
            links.emplace_back(FDir / name, to);
        }

        TIniFile ini(FPath);
        ASSERT_TRUE(ini.writeInteger("Main", "Left", 7));
        std::ifstream in(target);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), c.exists ? "[Main]\nTray=0\n; kept\nLeft=7\n" : "[Main]\nLeft=7\n");
        struct stat st {};
        // lstat does not follow links, so this proves that the target itself is a regular file.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        for (const auto& [link, to] : links) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
            // Compares the link's stored text, so a link rewritten to reach the same file by
            // another spelling would fail too.
            EXPECT_EQ(fs::read_symlink(link), to);
        }
        // No temporary file (".name.XXXXXX") is left in either folder.
        for (const auto& folder : {FDir, FDir / "elsewhere"})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// kestrova points to loop and loop back to kestrova, so following them never reaches a file. The
// write must give up, leaving just the two links.
TEST_F(IniFileTest, ACircularLinkIsAFailedWriteThatMakesNothing) {
    fs::create_symlink("loop", FPath);
    fs::create_symlink("kestrova", FDir / "loop");
    TIniFile ini(FPath);
    EXPECT_FALSE(ini.writeInteger("Main", "Left", 1));
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator{}), 2);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(FPath)));
}

// Outside text written escaped stays one value: it neither ends its line nor starts a
// section or key, keeps its ends, and reads back as it was.
TEST_F(IniFileTest, EscapedOutsideTextRoundTripsWithoutMakingKeys) {
    // The percent sign is escaped as well, or "%zz and %4" could not be told from escapes when
    // read back. Blanks become %20 at the ends but stay as they are inside, and the UTF-8 bytes of
    // the accented letter pass unchanged.
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"Artist - Title", "Artist - Title"},
        {"A\r\n[Main]\r\nTray=0", "A%0D%0A%5BMain%5D%0D%0ATray%3D0"},
        {"100% ; comment", "100%25 %3B comment"},
        {"  padded  ", "%20%20padded%20%20"},
        {"tab\there", "tab%09here"},
        {"Sigur R\xc3\xb3s", "Sigur R\xc3\xb3s"},
        {"%zz and %4", "%25zz and %254"},
    };
    // The second text contains its own [Main] and Tray=0; Tray must still read 1 after each write.
    put("[Main]\nTray=1\n");
    platform::TIniFile ini(FPath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::iniEscape(c.text), c.escaped);
        ASSERT_TRUE(ini.writeString("Recent", "Titles", platform::iniEscape(c.text)));
        EXPECT_EQ(platform::iniUnescape(ini.readString("Recent", "Titles", "")), c.text);
        EXPECT_EQ(ini.readString("Main", "Tray", "absent"), "1");
    }
    // All the writes went to one key, so a single Titles line remains, holding the last text.
    EXPECT_EQ(contents(), "[Main]\nTray=1\n\n[Recent]\nTitles=%25zz and %254\n");
    // Text that was never escaped keeps a '%' that starts no escape.
    EXPECT_EQ(platform::iniUnescape("50% off %4"), "50% off %4");
}
