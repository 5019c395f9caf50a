// CEventEx over the port's events.
#include "vantor/Sync.h"

#include "port/event.h"

CEventEx::~CEventEx() { Close(); }

int CEventEx::Create(int bManualReset, int bInitialState) {
  // A second Create replaces the event rather than leaking the first one.
  Close();
  m_hEvent = vantor::port::EventCreate(bManualReset != 0, bInitialState != 0);
  return 1;
}

int CEventEx::WaitForEvent(DWORD dwTimeout) {
  switch (vantor::port::EventWait(m_hEvent, dwTimeout)) {
    case vantor::port::WaitResult::kSignalled:
      return 0;
    case vantor::port::WaitResult::kTimeout:
      return -1;
    case vantor::port::WaitResult::kFailed:
      break;
  }
  return -2;
}

void CEventEx::SetEvent() { vantor::port::EventSet(m_hEvent); }

void CEventEx::ResetEvent() { vantor::port::EventReset(m_hEvent); }

void CEventEx::Close() {
  if (m_hEvent == nullptr) return;
  vantor::port::EventDestroy(m_hEvent);
  m_hEvent = nullptr;
}
