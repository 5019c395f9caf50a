// Every public header of Vantor.
#ifndef VANTOR_VANTOR_H_
#define VANTOR_VANTOR_H_

#include "vantor/DebugTrace.h"
#include "vantor/DialogCom.h"
#include "vantor/EnDecrypt.h"
#include "vantor/Envelope.h"
#include "vantor/ExceptionHandlerWrap.h"
#include "vantor/GdiCom.h"
#include "vantor/IxMD5.h"
#include "vantor/NlsCom.h"
#include "vantor/PellThreadPool.h"
#include "vantor/Platform.h"
#include "vantor/Sync.h"
#include "vantor/Win32Com.h"
#include "vantor/XMLControl.h"
#include "vantor/XMLControlEx.h"
#include "vantor/XmlValue.h"

#endif  // VANTOR_VANTOR_H_
