// The transport driver library's C interface: four exports and two callbacks, and the host's
// ANSI code page (tavro_ansi_code_page), which the host defines for the driver.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define TAVRO_STDCALL __stdcall
#else
#define TAVRO_STDCALL
#endif

extern "C" {

// What DriverNotify returns. TAVRO_NOTIFY_TAKEN: the notification was raised or queued for
// the component's thread (or dropped: the number never named a component). TAVRO_NOTIFY_BUSY:
// the component's queue of notifications waiting for its thread is full and this one was not
// taken; the driver keeps it, offers it again later before any later notification for that
// instance, and meanwhile reads no more from the peer for that instance (so nothing it
// acknowledges waits without a bound). TAVRO_NOTIFY_GONE: the instance's component is gone
// (destroyed) and nothing will take its notifications again: the driver should stop the
// instance. TAVRO_NOTIFY_QUEUED: an "envelope" was queued for the component's thread, which
// has not raised it yet; the component counts the envelopes it raises from its queue and tells
// the driver the count with the command "raised" (payload: the count, in decimal, since the
// instance was made), so that the driver answers the SMSC for what was raised only. A driver
// that does not know a value treats it as TAVRO_NOTIFY_TAKEN.
#define TAVRO_NOTIFY_TAKEN 0
#define TAVRO_NOTIFY_BUSY 1
#define TAVRO_NOTIFY_GONE 2
#define TAVRO_NOTIFY_QUEUED 3

// Reports one event of the link. Both texts are read during the call only; the result is one
// of the TAVRO_NOTIFY_ values.
typedef std::int32_t(TAVRO_STDCALL* TDriverNotify)(std::int32_t instance, const char* command, const char* payload);
// Frees a block that the component allocated; null is ignored.
typedef void(TAVRO_STDCALL* TDriverFree)(void* block);

typedef std::uint32_t TDriverHandle;

TDriverHandle TAVRO_STDCALL createTransportDriver(const char* reserved1, const char* reserved2, std::int32_t instance,
                                                  TDriverNotify notify, TDriverFree free);
// The next "connect" uses these settings.
std::int32_t TAVRO_STDCALL setLogin(TDriverHandle driver, const char* server, std::int32_t port, const char* user,
                                    const char* password);
// Runs a command ("connect", "disconnect", "envelope"); returns a reply that the driver owns.
const char* TAVRO_STDCALL infoReceivedStart(TDriverHandle driver, const char* command, const char* payload);
// Gives a reply of infoReceivedStart back to the driver.
void TAVRO_STDCALL infoReceivedEnd(const char* reply);

// The host's ANSI code page: the one function of this interface that the host defines and the
// driver calls. The envelope texts and settings the host passes, and the envelopes the driver
// notifies, are 8-bit text in this code page. It returns one of the TAVRO_CODE_PAGE_ values;
// a host that does not define it, or returns another value, gets Windows-1252.
//
// The component (libtavrosms) defines it, with the choice of tavro::SetAnsiCodePage; a host that
// calls the four exports itself may define it. The driver calls it in every
// createTransportDriver and uses the answer for the whole process (so choose before creating the
// first instance). The driver refers to it weakly, so a program linked with libtavroclient
// exports its definition without any linker option; a program that loads the driver with dlopen
// instead must export it itself (-Wl,--export-dynamic-symbol=tavro_ansi_code_page).
int tavro_ansi_code_page(void);

#define TAVRO_CODE_PAGE_WINDOWS_1252 0   // the default
#define TAVRO_CODE_PAGE_ISO_8859_1 1     // Latin-1
#define TAVRO_CODE_PAGE_ISO_8859_15 2    // Latin-9
#define TAVRO_CODE_PAGE_WINDOWS_874 3    // Thai
#define TAVRO_CODE_PAGE_WINDOWS_1250 4   // Central European
#define TAVRO_CODE_PAGE_WINDOWS_1251 5   // Cyrillic
#define TAVRO_CODE_PAGE_WINDOWS_1253 6   // Greek
#define TAVRO_CODE_PAGE_WINDOWS_1254 7   // Turkish
#define TAVRO_CODE_PAGE_WINDOWS_1255 8   // Hebrew
#define TAVRO_CODE_PAGE_WINDOWS_1256 9   // Arabic
#define TAVRO_CODE_PAGE_WINDOWS_1257 10  // Baltic
#define TAVRO_CODE_PAGE_WINDOWS_1258 11  // Vietnamese

}  // extern "C"
