// Frames between the air, lwIP and the host: IPv6 to lwIP only, everything
// else to the host only, and the host's frames to the air as they are.
#include <string.h>

#include <algorithm>

#include "applications/services/wifi/wifi_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

constexpr uint16_t kDescriptorSize = 16;
constexpr uint16_t kMinFrameSize = 60;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;

class CoreLock {
public:
    CoreLock() { LOCK_TCPIP_CORE(); }
    ~CoreLock() { UNLOCK_TCPIP_CORE(); }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

// While the link-local address is not yet preferred, our own solicitations
// echoed back by the air would count as another node's: they are dropped.
bool is_own_echo(const Wifi* wifi, const uint8_t* data) {
    CoreLock lock;
    const struct netif& netif = wifi->netif;
    if(netif_ip6_addr_state(&netif, 0) == IP6_ADDR_PREFERRED) return false;
    const uint8_t length = std::min<uint8_t>(netif.hwaddr_len, NETIF_MAX_HWADDR_LEN);
    return memcmp(data + 6, netif.hwaddr, length) == 0 && memcmp(data, netif.hwaddr, length) != 0;
}

uint16_t ether_type(const uint8_t* frame) {
    return static_cast<uint16_t>(frame[12] << 8 | frame[13]);
}

}  // namespace

void wifi_net_tcpip_input(const uint8_t* data, uint16_t data_len) {
    Wifi* wifi = wifi_net_instance();
    if(is_own_echo(wifi, data)) {
        NIMO_LOG_W(kWifiTag, "Dropping packet");
        return;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, data_len, PBUF_POOL);
    if(p == nullptr) return;
    pbuf_take(p, data, data_len);
    if(wifi->netif.input(p, &wifi->netif) != ERR_OK) pbuf_free(p);
}

void wifi_net_intercom_input(const uint8_t* data, uint16_t data_len) {
    Wifi* wifi = wifi_net_instance();
    nimo_check(intercom_tx(wifi->intercom_ch_data, data, data_len, NimoWaitForever) == data_len);
}

void wifi_net_intercom_rx_callback(const uint8_t* data, size_t data_size, void*) {
    sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<uint16_t>(data_size));
}

// A frame shorter than the minimum goes on padded from a zeroed buffer, never
// with whatever lies past its end; a length the buffer does not hold is dropped.
extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t available = 0;
    const auto* data = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
    if(data == nullptr || available < kDescriptorSize) return SL_STATUS_OK;
    const uint16_t length = static_cast<uint16_t>(data[0] | (data[1] & 0x0F) << 8);
    const uint8_t* frame = data + kDescriptorSize;
    if(length > available - kDescriptorSize) {
        NIMO_LOG_W(kWifiTag, "Dropping frame of %u bytes", static_cast<unsigned>(length));
        return SL_STATUS_OK;
    }
    uint8_t padded[kMinFrameSize] = {};
    uint16_t sent_length = length;
    if(length < kMinFrameSize) {
        memcpy(padded, frame, length);
        frame = padded;
        sent_length = kMinFrameSize;
    }
    if(ether_type(frame) == kEtherTypeIpv6) {
        wifi_net_tcpip_input(frame, sent_length);
    } else {
        wifi_net_intercom_input(frame, sent_length);
    }
    return SL_STATUS_OK;
}
