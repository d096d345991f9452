// The station's link for the radio's network layer: joining brings the
// interface up and waits for its link-local address; leaving takes it down.
// Access-point mode is not supported.
#include <string.h>

#include "applications/services/wifi/wifi_i.h"
#include "lwip/ip6_addr.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

constexpr uint32_t kJoinTimeoutMs = 120000;
constexpr uint32_t kDadTimeoutMs = 5000;

// What the service thread learns of the link-local address, read in LwipWorker.
struct AddressOutcome {
    uint8_t state;
    char text[IP6ADDR_STRLEN_MAX];
};

// Duplicate-address detection has settled once the address is valid or found
// taken. The semaphore holds one release: a second report before the waiting
// bring-up has taken it is no fault.
void wifi_net_tcpip_netif_status_callback(struct netif* netif) {
    const uint8_t state = netif_ip6_addr_state(netif, 0);
    NIMO_LOG_D(kWifiTag, "netif ipv6 addr status changed: 0x%02x", static_cast<unsigned>(state));
    if((state & IP6_ADDR_VALID) == 0 && state != IP6_ADDR_DUPLICATED) return;
    NimoSemaphore* settled = wifi_net_instance()->ip6_addr_valid;
    if(nimo_semaphore_get_space(settled) > 0) nimo_check(nimo_semaphore_release(settled) == NimoStatusOk);
}

// The status callback is set inside the job, under lwIP's core lock, once the
// fresh address is tentative: it sees every step of this detection and none
// of what an earlier bring-up left (bringing the interface up reports the
// old state). Detection itself runs in later turns of LwipWorker.
void wifi_net_tcpip_netif_up_callback(void* context) {
    nimo_assert(context);
    struct netif* netif = &wifi_net_instance()->netif;
    netif->hwaddr_len = sizeof(sl_mac_address_t);
    memcpy(netif->hwaddr, static_cast<const sl_mac_address_t*>(context)->octet, sizeof(sl_mac_address_t));
    netif_set_up(netif);
    netif_set_link_up(netif);
    netif_set_ip6_autoconfig_enabled(netif, 1);
    netif_create_ip6_linklocal_address(netif, 1);
    netif_set_status_callback(netif, wifi_net_tcpip_netif_status_callback);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_netif_down_callback(void*) {
    struct netif* netif = &wifi_net_instance()->netif;
    netif_set_link_down(netif);
    netif_set_down(netif);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_address_outcome_callback(void* context) {
    auto* outcome = static_cast<AddressOutcome*>(context);
    struct netif* netif = &wifi_net_instance()->netif;
    netif_set_status_callback(netif, nullptr);
    outcome->state = netif_ip6_addr_state(netif, 0);
    ip6addr_ntoa_r(netif_ip6_addr(netif, 0), outcome->text, sizeof(outcome->text));
    wifi_net_tcpip_unlock();
}

// A release left over from an earlier bring-up must not end this one's wait.
void forget_earlier_outcome(NimoSemaphore* settled) {
    while(nimo_semaphore_acquire(settled, 0) == NimoStatusOk) {
    }
}

// A duplicate address is a failure: the link goes down again. A detection
// that merely has not finished counts as up, with the error logged.
sl_status_t wait_for_address(Wifi* wifi) {
    const NimoStatus waited = nimo_semaphore_acquire(wifi->ip6_addr_valid, kDadTimeoutMs);
    nimo_check(waited == NimoStatusOk || waited == NimoStatusErrorTimeout);
    AddressOutcome outcome = {};
    wifi_net_tcpip_callback(wifi_net_tcpip_address_outcome_callback, &outcome);
    if(outcome.state == IP6_ADDR_DUPLICATED) {
        NIMO_LOG_E(kWifiTag, "IPv6 link-local addr %s is a duplicate", outcome.text);
        wifi_net_tcpip_netif_down();
        sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
        return SL_STATUS_FAIL;
    }
    if(waited == NimoStatusErrorTimeout) {
        NIMO_LOG_E(kWifiTag, "IPv6 DAD resolution failed in %d ms", static_cast<int>(kDadTimeoutMs));
    } else {
        NIMO_LOG_I(kWifiTag, "IPv6 link-local addr: %s", outcome.text);
    }
    return SL_STATUS_OK;
}

}  // namespace

// The take-down lives beside the radio's hooks, so that the service's own use
// of it brings them into every link, ahead of any default the backend has.
void wifi_net_tcpip_netif_down(void) {
    wifi_net_tcpip_callback(wifi_net_tcpip_netif_down_callback, nullptr);
}

extern "C" {

sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*, sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t profile_id) {
    Wifi* wifi = wifi_net_instance();
    nimo_check(profile_id != SL_NET_AUTO_JOIN);
    sl_net_wifi_client_profile_t profile = {};
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, profile_id, &profile);
    if(status != SL_STATUS_OK) return status;
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, kJoinTimeoutMs);
    if(status != SL_STATUS_OK) return status;
    sl_mac_address_t mac = {};
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if(status != SL_STATUS_OK) return status;
    forget_earlier_outcome(wifi->ip6_addr_valid);
    wifi_net_tcpip_callback(wifi_net_tcpip_netif_up_callback, &mac);
    return wait_for_address(wifi);
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    wifi_net_instance();
    wifi_net_tcpip_netif_down();
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

}  // extern "C"
