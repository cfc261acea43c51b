// The library's only exported symbols.
#include "driver/Api.h"
#include "tavroclient.h"

#define TAVRO_EXPORT __attribute__((visibility("default")))

extern "C" {

TAVRO_EXPORT TDriverHandle TAVRO_STDCALL createTransportDriver(const char*, const char*, std::int32_t instance,
                                                               TDriverNotify notify, TDriverFree) {
  // The driver never hands the host a block to free, so DriverFree is not kept.
  return tavro::driver::api::Create(instance, notify);
}

TAVRO_EXPORT std::int32_t TAVRO_STDCALL setLogin(TDriverHandle driver, const char* server, std::int32_t port,
                                                 const char* user, const char* password) {
  return tavro::driver::api::SetLogin(driver, server, port, user, password);
}

TAVRO_EXPORT const char* TAVRO_STDCALL infoReceivedStart(TDriverHandle driver, const char* command,
                                                         const char* payload) {
  return tavro::driver::api::Command(driver, command, payload);
}

TAVRO_EXPORT void TAVRO_STDCALL infoReceivedEnd(const char* reply) { tavro::driver::api::Release(reply); }

}  // extern "C"
