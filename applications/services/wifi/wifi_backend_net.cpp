// The IP stack's side of the service: the interface "WL" and the jobs that
// change it, each run in LwipWorker while the service thread waits, and the
// frames lwIP sends.
#include <stdlib.h>

#include "applications/services/wifi/wifi_i.h"
#include "netif/ethernet.h"
#include "lwip/ethip6.h"
#include "nimo/core/check.h"

namespace {

constexpr uint16_t kMtu = 1500;

// The service object, for the callbacks of the radio, the link and lwIP.
Wifi* wifi_net_wifi;

err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
    nimo_assert(netif);
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wifi_net_tcpip_output_callback;
    netif->mtu = kMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;
    return ERR_OK;
}

void wifi_net_tcpip_add_netif_callback(void* context) {
    struct netif* netif = &static_cast<Wifi*>(context)->netif;
    netif_add(netif, nullptr, wifi_net_tcpip_netif_init_callback, tcpip_input);
    netif_set_default(netif);
    wifi_net_tcpip_unlock();
}

}  // namespace

Wifi* wifi_net_instance(void) {
    nimo_check(wifi_net_wifi != nullptr);
    return wifi_net_wifi;
}

void wifi_net_tcpip_init(Wifi* wifi) {
    wifi_net_wifi = wifi;
    wifi_net_tcpip_callback(wifi_net_tcpip_add_netif_callback, wifi);
}

// A job lwIP could not queue would never release the lock: that is a check failure, not a wait for ever.
void wifi_net_tcpip_callback(tcpip_callback_fn callback, void* context) {
    nimo_check(tcpip_callback(callback, context) == ERR_OK);
    nimo_check(nimo_semaphore_acquire(wifi_net_instance()->tcpip_lock, NimoWaitForever) == NimoStatusOk);
}

void wifi_net_tcpip_unlock(void) {
    nimo_check(nimo_semaphore_release(wifi_net_instance()->tcpip_lock) == NimoStatusOk);
}

// A frame spread over a chain is gathered first: the radio takes one buffer.
err_t wifi_net_tcpip_output_callback(struct netif*, struct pbuf* p) {
    if(p->next == nullptr) {
        return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, p->payload, p->tot_len) == SL_STATUS_OK ? ERR_OK
                                                                                                           : ERR_IF;
    }
    void* frame = malloc(p->tot_len);
    pbuf_copy_partial(p, frame, p->tot_len, 0);
    const sl_status_t status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, p->tot_len);
    free(frame);
    return status == SL_STATUS_OK ? ERR_OK : ERR_IF;
}
