// Paths and system queries: the program's folder, the product's data folder
// and a per-user folder below the user's documents folder, directory chains,
// the product version of a PE file, days per month, digit tests, registering
// a plug-in library, the local IP address and opening a URL in the browser.
//
// Paths are wide strings (UTF-32 on Linux) with "/" as the separator; a
// backslash is an ordinary file-name character. They are converted to and
// from file names losslessly: UTF-8 names read as their characters, and each
// byte of a name that is not UTF-8 (a home folder in Latin-1 or GBK) becomes
// U+DC80..U+DCFF in wide text and that byte again on the way back, so that
// CreateDir below such a folder creates inside it, never a second tree.
// The documents folder is XDG_DOCUMENTS_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), as
// xdg-user-dirs writes it ("$HOME/..." or absolute), else $HOME/Documents;
// with $HOME unset or empty, the home folder of the password database.
//
// Ownership: every result is returned by value and belongs to the caller.
// The library keeps three process-wide caches, one for each of GetAppPath,
// GetTempPathW and GetUserPath: each is filled by the first call of its
// function and never refreshed, so later changes (of $HOME, of the user
// number) are not seen until the process starts again, and a folder deleted
// later is not created again by the cached calls (call CreateDir when that
// matters). A result that could not be found (GetAppPath when
// /proc/self/exe cannot be read) is not cached: a later call tries again.
//
// Threads: every function may be called from any thread at any time; two
// threads making the first call of a cached function at once fill the cache
// once and get the same result. None reports failures by exception; only
// std::bad_alloc can leave them.
//
// The dialog-control helpers in <vantor/DialogCom.h> share the WIN32_COM
// namespace.
#ifndef VANTOR_WIN32COM_H_
#define VANTOR_WIN32COM_H_

#include <string>

#include "vantor/export.h"
#include "vantor/win/CString.h"

// The folder of the running program's executable (from /proc/self/exe),
// without trailing "/"; "" for a program in the root folder. Cached.
VANTOR_EXPORT std::wstring GetAppPath();

// The product folder: the documents folder followed by "/Morvane/" (trailing
// "/" included). The first call creates the folder chain as far as it is
// missing. Cached. Not the system's temporary folder, despite the name.
VANTOR_EXPORT std::wstring GetTempPathW();

// The per-user folder: the documents folder followed by
// "/Morvane/users/<user>/" (the number in decimal, with "-" when negative).
// The first call creates the folder chain as far as it is missing. Cached:
// every later call returns the first call's folder, whatever user it names.
VANTOR_EXPORT std::wstring GetUserPath(long long user);

// Creates the directory chain of path up to its last "/": every prefix that
// ends with "/" and does not exist is created, left to right; the part after
// the last "/" is not ("/a/b" creates "/a/", "/a/b/" creates "/a/" and
// "/a/b/"). The root folder is never created. Failures are not reported.
// A null path does nothing.
VANTOR_EXPORT void CreateDir(const wchar_t* path);

// The product version of the PE file at path (executable or DLL) from the
// fixed record of its version resource: "major.minor.build.revision" when
// build or revision is not 0, else "major.minor" when either is not 0, else
// "" (0.0.0.0). Reads 32- and 64-bit PE files. "" too for a missing file, a
// folder, a FIFO or device, a file that is not a PE file (an ELF program) or
// has no (or a damaged) version resource. Reads only the headers and the
// resource (a few preads), whatever the file's size. Same as WIN32_COM::GetFileVersion(path).
VANTOR_EXPORT std::wstring GetFileVersion(const wchar_t* path);

// True when every character of text is one of "0" to "9"; true for "".
VANTOR_EXPORT bool IsNumber(const CString& text);

// The first IPv4 address that host resolves to through the system resolver
// (getaddrinfo: hosts file, then DNS, as /etc/nsswitch.conf says), in
// dotted-decimal form; "127.0.0.1" when it does not resolve. A null or empty
// host means this machine's own name (gethostname). For the own name (null,
// empty, or gethostname()'s in any case) an answer of loopback addresses
// only (Debian maps the own name to 127.0.1.1, which no peer can reach) is
// replaced by the first IPv4 address of an interface that is up and not
// loopback; loopback stays only when there is none. Never "" on Linux
// (there is no socket library to start). May wait for DNS. Same as WIN32_COM::GetLocalIP.
VANTOR_EXPORT std::string GetLocalIP(const char* host);

namespace WIN32_COM {

// Creates every prefix of path that ends with "/" and then path itself, as
// far as they do not exist ("/a/b" and "/a/b/" both create "/a/" and
// "/a/b"). The root folder is never created; "" does nothing. Failures are
// not reported. A null path does nothing.
VANTOR_EXPORT void CreateDir(std::wstring path);
VANTOR_EXPORT void CreateDir(const wchar_t* path);

// Same as the global GetFileVersion(path).
VANTOR_EXPORT std::wstring GetFileVersion(const wchar_t* path);

// As GetFileVersion(path), with separator between the parts instead of ".".
VANTOR_EXPORT CString GetFileVersion(const wchar_t* path, wchar_t separator);

// Days in the month (1-12) of year: February has 29 in years divisible by
// 400, or by 4 and not by 100 (negative years alike). 0 for a month out of range.
VANTOR_EXPORT int GetDays(int year, int month);

// 1 when every character of text passes iswdigit (which on Linux accepts
// exactly "0" to "9"), else 0. 1 for "" and for a null text.
VANTOR_EXPORT int IsNumber(const wchar_t* text);

// Loads the shared object at path (dlopen) and calls its exported function
// "DllRegisterServer" (no arguments, result ignored), then leaves the object
// loaded. 1 when it was called; 0 when the object cannot be loaded or lacks
// the function (it is then unloaded again).
VANTOR_EXPORT int RegisterActiveX(const wchar_t* path);

// Same as the global GetLocalIP(host).
VANTOR_EXPORT std::string GetLocalIP(const char* host);

// Opens url in the browser without ever passing it through a shell: the URL
// reaches the browser as one unchanged argument (UTF-8). Tries, in order:
//  1. $BROWSER: a ":"-separated list of commands, each split into words at
//     spaces and tabs (quotes group words); in the words "%s" becomes the URL,
//     "%%" a "%" and "%c" a ":"; a command without "%s" gets the URL as its
//     last argument. The first command whose program starts wins.
//  2. xdg-open with the URL.
//  3. The first of x-www-browser, sensible-browser, firefox, firefox-esr,
//     chromium, chromium-browser, google-chrome found on $PATH, with the URL.
// Programs are started detached, without waiting: their own session,
// default signal handling, only standard input, output and error inherited,
// never left as a zombie. 1 when a program was started (its exec
// succeeded), 0 when every way failed. A URL starting with "-" gives 0 and
// starts nothing (a browser would take it as an option).
VANTOR_EXPORT int OpenUrl(const wchar_t* url);

}  // namespace WIN32_COM

#endif  // VANTOR_WIN32COM_H_
