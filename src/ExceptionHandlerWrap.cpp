// CExceptionHandlerWrap: the caller's folder, callbacks and handler types
// over the crash handler of the platform layer (Breakpad).
#include "vantor/ExceptionHandlerWrap.h"

#include "port/altstack.h"
#include "port/codepage.h"
#include "port/crash_handler.h"
#include "port/uuid.h"

namespace {

// The caller's handler-type bits as the platform layer's kinds of failure.
unsigned KindsFromHandlerTypes(int handler_types) {
  // Starts empty, so a handler_types with none of the three bits yields no kinds, and any other
  // bits are ignored.
  unsigned kinds = 0;
  // Each bit is tested on its own, so a combination of bits maps to the union of their kinds.
  if (handler_types & CExceptionHandlerWrap::HANDLER_EXCEPTION) kinds |= vantor::port::kCrashSignal;
  if (handler_types & CExceptionHandlerWrap::HANDLER_INVALID_PARAMETER)
    kinds |= vantor::port::kCrashException;
  if (handler_types & CExceptionHandlerWrap::HANDLER_PURECALL)
    kinds |= vantor::port::kCrashTerminate;
  return kinds;
}

}  // namespace

// Everything the callbacks need at the failure is prepared here, so that
// they allocate nothing.
class CExceptionHandlerWrap::CHandler {
 public:
  // A hook is given only for a callback the caller supplied, so a null filter or callback leaves
  // that hook null. `this` is the user pointer that Filter and Dumped get back, so the object must
  // not move while installed.
  CHandler(const std::wstring& dump_path, FilterCallback filter, MinidumpCallback callback,
           void* context, int handler_types)
      : m_dumpPath(dump_path),
        m_filter(filter),
        m_callback(callback),
        m_context(context),
        m_handler(
            vantor::port::WideToPath(dump_path), KindsFromHandlerTypes(handler_types),
            vantor::port::CrashHooks{filter != nullptr ? &CHandler::Filter : nullptr,
                                     callback != nullptr ? &CHandler::Dumped : nullptr, this}) {}

  bool WriteDump() { return m_handler.WriteDump(); }

 private:
  // Fills the caller's storage `out` and returns it. A null record gives a null pointer, so the
  // callbacks must accept a null EXCEPTION_POINTERS.
  static EXCEPTION_POINTERS* ToPointers(vantor::port::CrashRecord* record,
                                        EXCEPTION_POINTERS* out) {
    if (record == nullptr) return nullptr;
    *out = EXCEPTION_POINTERS{record->signal, record->info, record->context};
    return out;
  }

  // Static so its address fits CrashHooks. `pointers` lives only for this call, and the third
  // argument is always null.
  static bool Filter(void* user, vantor::port::CrashRecord* record) {
    auto* self = static_cast<CHandler*>(user);
    EXCEPTION_POINTERS pointers;
    return self->m_filter(self->m_context, ToPointers(record, &pointers), nullptr);
  }

  // Copies kUuidTextLength characters plus the terminator, so id must hold at least that many
  // bytes. The fixed stack array keeps the conversion free of allocation.
  static bool Dumped(void* user, const char* /*path*/, const char* id,
                     vantor::port::CrashRecord* record, bool written) {
    auto* self = static_cast<CHandler*>(user);
    wchar_t wide_id[vantor::port::kUuidTextLength + 1];
    for (size_t i = 0; i <= vantor::port::kUuidTextLength; ++i) {
      // Going through unsigned char keeps bytes 0x80-0xFF from sign-extending into large wchar_t
      // values; only ASCII ids come out unchanged.
      wide_id[i] = static_cast<wchar_t>(static_cast<unsigned char>(id[i]));  // ASCII
    }
    EXCEPTION_POINTERS pointers;
    // Hands back the caller's wide dump folder, not the platform's path argument, and passes
    // `written` through unchanged.
    return self->m_callback(self->m_dumpPath.c_str(), wide_id, self->m_context,
                            ToPointers(record, &pointers), nullptr, written);
  }

  const std::wstring m_dumpPath;
  const FilterCallback m_filter;
  const MinidumpCallback m_callback;
  void* const m_context;
  // Last, so that it is installed once the fields above are ready and
  // removed before they go.
  vantor::port::CrashHandler m_handler;
};

CExceptionHandlerWrap::CExceptionHandlerWrap(const std::wstring& dump_path, FilterCallback filter,
                                             MinidumpCallback callback, void* callback_context,
                                             int handler_types) {
  // The handler lives on the heap, so the `this` given to the platform hooks stays fixed for the
  // wrapper's lifetime.
  m_pHandler = new CHandler(dump_path, filter, callback, callback_context, handler_types);
}

CExceptionHandlerWrap::~CExceptionHandlerWrap() {
  // m_handler is destroyed before the other fields because it is declared last, so the hooks are
  // removed before the fields they read.
  delete m_pHandler;
  m_pHandler = nullptr;
}

bool CExceptionHandlerWrap::WriteMinidump() {
  // False when there is no handler; otherwise the result of a dump written outside any failure.
  return m_pHandler != nullptr && m_pHandler->WriteDump();
}

// Needs no handler instance and returns the port layer's result.
bool CExceptionHandlerWrap::InstallThreadStack() { return vantor::port::EnsureAltSignalStack(); }
