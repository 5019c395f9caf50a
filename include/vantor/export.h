// Symbol visibility for Vantor. The library is built with hidden visibility
// (-fvisibility=hidden); VANTOR_EXPORT marks the classes, functions and
// objects that make up the public interface.
#ifndef VANTOR_EXPORT_H_
#define VANTOR_EXPORT_H_

#define VANTOR_EXPORT __attribute__((visibility("default")))

#endif  // VANTOR_EXPORT_H_
