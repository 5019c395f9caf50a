// Port contract: the user's folders.
//
// Stands in for the shell's personal documents folder. Reads the environment
// and the user's configuration at every call (the path helpers cache what they
// need). Paths are narrow strings in the file system's encoding. Every
// function may be called from any thread (as long as no thread changes the
// environment meanwhile); none throws except std::bad_alloc.
#ifndef VANTOR_PORT_USER_DIRS_H_
#define VANTOR_PORT_USER_DIRS_H_

#include <string>

namespace vantor::port {

// The user's home folder without trailing "/": $HOME when it is set and not
// empty, else the home folder of the password database entry of the real
// user id, else "" (the root folder). "" also stands for a home of "/".
std::string HomeFolder();

// The user's documents folder without trailing "/": XDG_DOCUMENTS_DIR as
// xdg-user-dirs writes it to $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs): "$HOME/..." relative to the home folder, or an
// absolute path; the last valid line wins. Without a valid entry, or when the
// file cannot be read, it is HomeFolder() + "/Documents". The folder need not
// exist.
std::string DocumentsFolder();

// Parses the text of a user-dirs.dirs file: true when it names
// XDG_DOCUMENTS_DIR, whose path (with "$HOME" replaced by home and trailing
// "/" removed; "" for the root) is then stored in *documents. Values that are
// neither "$HOME..." nor absolute are ignored. Exposed for tests.
bool ParseDocumentsDir(const std::string& text, const std::string& home, std::string* documents);

}  // namespace vantor::port

#endif  // VANTOR_PORT_USER_DIRS_H_
