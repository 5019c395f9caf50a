// Loading untrusted image files: any bytes give an image or null, never a
// crash or a leak. The bytes are served from a memory file, so no disk I/O.
// An image that loads is drawn whole, so every one of its pixels is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "vantor/GdiCom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("image", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  wchar_t path[64];
  swprintf(path, 64, L"/proc/self/fd/%d", fd);
  Gdiplus::Image* image = nullptr;
  GDI_COM::LoadImageW(image, path);
  if (image != nullptr) {
    Gdiplus::Bitmap canvas(8, 8);
    Gdiplus::Graphics g(&canvas);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQuality);
    g.DrawImage(image, Gdiplus::Rect(0, 0, 8, 8));
    Gdiplus::Color last;
    image->GetPixel(static_cast<int>(image->GetWidth()) - 1,
                    static_cast<int>(image->GetHeight()) - 1, &last);
  }
  delete image;
  close(fd);
  return 0;
}
