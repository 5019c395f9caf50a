// Sections of the tour program, one per family.
#ifndef VANTOR_EXAMPLES_TOUR_H_
#define VANTOR_EXAMPLES_TOUR_H_

#include <string>

// Prints a section heading.
void TourHeading(const char* title);
// A scratch folder for files the tour writes (made on first use).
std::string TourScratchDir();
// Wide text as UTF-8 for printing (through the library's own conversion).
std::string Utf8(const std::wstring& text);
std::string Utf8(const wchar_t* text);  // null gives ""
// Wide text from ASCII (paths of scratch folders).
std::wstring Wide(const std::string& ascii);

void TourTrace();
void TourCrypto();
void TourCrash();
void TourWin32Com();
void TourDialogs();
void TourDrawing();
void TourXmlControl();
void TourNls();
void TourXml();
void TourPool();

#endif  // VANTOR_EXAMPLES_TOUR_H_
