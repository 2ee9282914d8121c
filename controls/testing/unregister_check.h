#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "channel_event.h"
#include "connection_owner.h"
#include "fake_peer.h"

namespace zelm::controls::testing {

// Binds a control of class C to an alarm of a connection to a canned peer
// and lets it go, once after a disconnect and once still bound: only the
// bound one asks the peer to unregister the alarm, and frees its slot.
template <class C>
void ExpectUnregistersOnlyWhileBound() {
    FakePeer peer(HttpAnswer(200, "<ns1:UnregisterAlarmResponse><status>0</status></ns1:UnregisterAlarmResponse>"));
    OwnedConnection connection("", "");
    connection.BoardHandle(peer.url());
    CZelm &zelm = connection.zelm();
    for (bool disconnect_first : {true, false}) {
        SCOPED_TRACE(disconnect_first ? "disconnected first" : "still bound");
        const int32_t handle = *connection.TakeAlarmSlot();
        std::strcpy(zelm.alarms[handle].alarm_id, "9.99@host");
        {
            C control;
            ChannelEvent event;
            event.zelm = &zelm;
            event.alarm_handle = handle;
            control.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
            if (disconnect_first) control.OnChannelEvent(CHANNEL_EVENT_DISCONNECT, event);
        }
        EXPECT_EQ(peer.requests().size(), disconnect_first ? 0u : 1u);
        EXPECT_EQ(zelm.alarms[handle].registered, disconnect_first ? 1 : 0);
    }
}

}  // namespace zelm::controls::testing
