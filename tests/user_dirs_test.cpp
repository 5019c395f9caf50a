// The user's folders: $HOME, the password database and user-dirs.dirs.
#include "port/user_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "saved_env.h"

using vantor::port::DocumentsFolder;
using vantor::port::HomeFolder;
using vantor::port::ParseDocumentsDir;

namespace {

// Points HOME and XDG_CONFIG_HOME at a scratch folder, restoring them after.
class UserDirsTest : public testing::Test {
 protected:
  // Both variables are saved before they are overwritten, so TearDown can put back the caller's
  // values. mkdtemp fills in the XXXXXX of tmpl in place, which is why tmpl is a writable array.
  // The conf folder is created here so WriteUserDirs can open its file without making any
  // directories.
  void SetUp() override {
    SaveEnv("HOME", &home_);
    SaveEnv("XDG_CONFIG_HOME", &config_);
    char tmpl[] = "/tmp/vantor-userdirs-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/conf").c_str(), 1);
    mkdir((dir_ + "/conf").c_str(), 0700);
  }
  void TearDown() override {
    RestoreEnv("HOME", home_);
    RestoreEnv("XDG_CONFIG_HOME", config_);
    // Files go before their folders because rmdir removes only empty directories. Anything else a
    // test leaves behind makes these rmdir calls fail without a report.
    unlink((dir_ + "/conf/user-dirs.dirs").c_str());
    rmdir((dir_ + "/conf").c_str());
    rmdir(dir_.c_str());
  }
  void WriteUserDirs(const std::string& text) {
    std::ofstream(dir_ + "/conf/user-dirs.dirs") << text;
  }

  std::string dir_;
  SavedEnv home_, config_;
};

TEST(ParseDocumentsDir, ReadsTheEntryAsXdgUserDirsWritesIt) {
  struct Case {
    const char* text;
    bool found;
    const char* documents;
  };
  // The parser gets "/h" as the home folder, so "$HOME/Documents" becomes "/h/Documents". Spaces
  // around the key and '=' are allowed. A trailing slash is dropped: "/srv/docs/" gives
  // "/srv/docs". A backslash escapes a quote or a dollar, and the last of two entries wins.
  // Relative, unquoted, unterminated, commented-out or misspelled entries are rejected.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", true, "/h/Documents"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       true, "/h/Dokumente"},
      {"  XDG_DOCUMENTS_DIR = \"/srv/docs/\"", true, "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\" \\$x\"\n", true, "/h/My \"Docs\" $x"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", true, "/h/文档"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", true, "/h"},
      {"XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", true, "/b"},
      {"XDG_DOCUMENTS_DIR=\"Documents\"\n", false, ""},    // relative: invalid
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/d\"\n", false, ""},     // not $HOME
      {"XDG_DOCUMENTS_DIR=\"/unterminated\n", false, ""},  // no closing quote
      {"XDG_DOCUMENTS_DIR=/unquoted\n", false, ""},
      {"#XDG_DOCUMENTS_DIR=\"/commented\"\n", false, ""},
      {"XDG_DOCUMENTS_DIRS=\"/other\"\n", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // The value is compared only when found is true, so what the parser leaves in documents after
    // a rejection is not checked.
    std::string documents = "unchanged";
    EXPECT_EQ(ParseDocumentsDir(c.text, "/h", &documents), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(documents, c.documents) << c.text;
    }
  }
}

TEST_F(UserDirsTest, DocumentsFolderComesFromUserDirsFile) {
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(DocumentsFolder(), dir_ + "/Papers");
}

TEST_F(UserDirsTest, DocumentsFolderFallsBackToHomeDocuments) {
  EXPECT_EQ(DocumentsFolder(), dir_ + "/Documents");  // no file
  // A file whose only entry is invalid gives the same fallback as having no file.
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"relative\"\n");
  EXPECT_EQ(DocumentsFolder(), dir_ + "/Documents");  // no valid entry
}

TEST_F(UserDirsTest, ConfigFolderDefaultsToDotConfig) {
  // Without XDG_CONFIG_HOME the file is looked up under $HOME/.config. The test removes these
  // files itself because TearDown only cleans up conf.
  unsetenv("XDG_CONFIG_HOME");
  mkdir((dir_ + "/.config").c_str(), 0700);
  std::ofstream(dir_ + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/D\"\n";
  EXPECT_EQ(DocumentsFolder(), dir_ + "/D");
  unlink((dir_ + "/.config/user-dirs.dirs").c_str());
  rmdir((dir_ + "/.config").c_str());
}

TEST_F(UserDirsTest, HomeComesFromPasswordDatabaseWithoutHome) {
  // "dir_//" checks that every trailing slash is stripped from HOME, not just one.
  setenv("HOME", (dir_ + "//").c_str(), 1);
  EXPECT_EQ(HomeFolder(), dir_);  // trailing slashes dropped
  unsetenv("HOME");
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // The password entry gets the same slash stripping, so the comparison still holds when pw_dir
  // ends in '/'.
  std::string expected = entry->pw_dir;
  while (!expected.empty() && expected.back() == '/') expected.pop_back();
  EXPECT_EQ(HomeFolder(), expected);
  // An empty HOME is treated like an unset one and falls back to the password database.
  setenv("HOME", "", 1);
  EXPECT_EQ(HomeFolder(), expected);
}

}  // namespace
