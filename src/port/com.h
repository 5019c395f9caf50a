// Port contract: per-thread COM initialisation.
//
// On Windows every thread that uses a COM object first initialises COM and
// ends that initialisation when done. Here that is a per-thread count: the
// DOM wrapper takes one when constructed and gives it back when destroyed.
// Nothing else depends on it; it keeps the pairing visible and checkable.
// Every function acts on the calling thread only and never throws.
#ifndef VANTOR_PORT_COM_H_
#define VANTOR_PORT_COM_H_

#include "vantor/win/types.h"

namespace vantor::port {

// Takes one initialisation for the calling thread: 0 (S_OK) for the first,
// 1 (S_FALSE) when the thread was already initialised.
HRESULT ComInitialize() noexcept;

// Gives back one initialisation of the calling thread; ignored when the
// thread holds none.
void ComUninitialize() noexcept;

// The number of initialisations the calling thread holds.
int ComInitializationCount() noexcept;

}  // namespace vantor::port

#endif  // VANTOR_PORT_COM_H_
