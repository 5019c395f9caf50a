// A program built only against the installed headers and library.
#include <vantor/vantor.h>

#include <cstdio>

int main() {
  CCriticalSectionEx lock;
  {
    CAutoLock hold(lock);
  }
  CEventEx event;
  event.Create(0, 1);
  if (event.WaitForEvent(0) != 0) return 1;
  if (!CDebugTrace::CanTrace(4) || CDebugTrace::CanTrace(5)) return 2;
  Gdiplus::Bitmap bitmap(2, 2);  // the drawing helpers link without cairo in the consumer
  if (bitmap.GetWidth() != 2) return 3;
  CComboBox combo;
  if (WIN32_COM::GetComboSelInt(combo) != -1) return 4;
  std::printf("consumer ok\n");
  return 0;
}
