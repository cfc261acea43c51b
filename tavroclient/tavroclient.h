// The transport driver library's C interface: four exports and two callbacks.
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
// instance. A driver that does not know a value treats it as TAVRO_NOTIFY_TAKEN.
#define TAVRO_NOTIFY_TAKEN 0
#define TAVRO_NOTIFY_BUSY 1
#define TAVRO_NOTIFY_GONE 2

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

}  // extern "C"
