// Every public header of Vantor.
#ifndef VANTOR_VANTOR_H_
#define VANTOR_VANTOR_H_

#include "vantor/DebugTrace.h"
#include "vantor/PellThreadPool.h"
#include "vantor/Platform.h"
#include "vantor/Sync.h"

#endif  // VANTOR_VANTOR_H_
