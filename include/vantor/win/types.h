// Windows-shaped scalar types used at Vantor's interface.
//
// The library keeps the names its Windows callers use, with the widths those
// callers expect: DWORD and UINT are 32 bits (on Linux `unsigned long` is 64),
// HANDLE is an opaque pointer owned by whichever object created it.
#ifndef VANTOR_WIN_TYPES_H_
#define VANTOR_WIN_TYPES_H_

#include <cstdint>

using DWORD = uint32_t;
using UINT = uint32_t;
using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using LONG = int32_t;
using HRESULT = int32_t;
using HANDLE = void*;

#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Thread exit status meaning "the thread has not ended yet".
#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif

// Message box buttons, icons and answers, as the Windows client knows them.
#ifndef MB_OK
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ICONERROR 0x00000010u
#define MB_ICONHAND MB_ICONERROR
#define IDOK 1
#define IDCANCEL 2
#endif

#endif  // VANTOR_WIN_TYPES_H_
