// The published properties of TTavroSMSServer, for the window description reader.
#include "component/TavroSMSServerStream.h"

#include "component/TavroSMSServer.h"
#include "platform/ComponentStream.h"

namespace tavro {

void RegisterTavroSMSServerClass() {
  using C = TTavroSMSServer;
  // The factory can throw: the constructor raises ETooManyComponents once 1001 components have
  // been created.
  RegisterComponentClass({
      "TTavroSMSServer",
      [](TComponent* owner) -> TComponent* { return new TTavroSMSServer(owner); },
      {
          // Active first: its setter runs with whatever the settings hold at that moment.
          PublishedBool<C>("Active", &C::SetActive),
          PublishedString<C>("ServerIP", &C::ServerIP),
          PublishedInt<C>("ServerPort", &C::ServerPort),
          PublishedString<C>("UserName", &C::UserName),
          PublishedString<C>("UserPassword", &C::UserPassword),
          PublishedBool<C>("AutoReconnectIfLinkDown", &C::AutoReconnectIfLinkDown),
          PublishedEvent<C>("OnServerConnecting", &C::OnServerConnecting),
          PublishedEvent<C>("OnServerConnected", &C::OnServerConnected),
          PublishedEvent<C>("OnServerCouldNotConnect", &C::OnServerCouldNotConnect),
          PublishedEvent<C>("OnServerDisconnected", &C::OnServerDisconnected),
          PublishedEvent<C>("OnSMSReceived", &C::OnSMSReceived),
          PublishedEvent<C>("OnSMSTransmitted", &C::OnSMSTransmitted),
          PublishedEvent<C>("OnSMSDelivered", &C::OnSMSDelivered),
          PublishedEvent<C>("OnSMSUndeliverable", &C::OnSMSUndeliverable),
          PublishedEvent<C>("OnSMSAccepted", &C::OnSMSAccepted),
          PublishedEvent<C>("OnSMSRejected", &C::OnSMSRejected),
          PublishedEvent<C>("OnError", &C::OnError),
      },
  });
}

}  // namespace tavro
