// Makes TTavroSMSServer loadable from a window description (platform/ComponentStream.h).
#pragma once

namespace tavro {

// Registers the class "TTavroSMSServer" with its published properties, in their stored order:
// Active, ServerIP, ServerPort, UserName, UserPassword, AutoReconnectIfLinkDown, then the events.
// Call it before reading a description that names the class; calling it again does no harm.
void RegisterTavroSMSServerClass();

}  // namespace tavro
