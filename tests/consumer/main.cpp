// A program built only against the installed headers and library.
#include <vantor/vantor.h>

#include <cstdio>

int main() {
  CCriticalSectionEx lock;
  { CAutoLock hold(lock); }
  CEventEx event;
  event.Create(0, 1);
  if (event.WaitForEvent(0) != 0) return 1;
  // Module start-up: the shared trace at level 4 with options 9, and the
  // shared cipher keyed (it enciphers and deciphers without a call to key it).
  if (!CDebugTrace::CanTrace(4) || CDebugTrace::CanTrace(5)) return 2;
  if (CDebugTrace::GetTraceOptions() != 9) return 2;
  char sealed[16];
  char opened[16];
  unsigned short sealedLen = 0;
  unsigned short openedLen = 0;
  if (goEnDecrypt.QzEncrypt("vantor", 6, sealed, sealedLen) != 1 ||
      goEnDecrypt.QzDecrypt(sealed, sealedLen, opened, openedLen) != 1 || openedLen != 6) {
    return 5;
  }
  Gdiplus::Bitmap bitmap(2, 2);  // the drawing helpers link without cairo in the consumer
  if (bitmap.GetWidth() != 2) return 3;
  CComboBox combo;
  if (WIN32_COM::GetComboSelInt(combo) != -1) return 4;
  std::printf("consumer ok\n");
  return 0;
}
