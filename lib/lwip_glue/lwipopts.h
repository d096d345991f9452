// How this firmware builds lwIP: an IPv6-only stack on its own thread with
// core locking, for the station interface "WL". Options not set here keep
// lwIP's defaults.
#pragma once

// The operating-system port (sys_arch) runs lwIP in a thread of its own.
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1

#define LWIP_IPV4 0
#define LWIP_IPV6 1
#define LWIP_ARP 0
#define LWIP_ETHERNET 1
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 1
#define LWIP_IPV6_FRAG 1
// No reassembly entries: a fragmented datagram is never put back together.
#define LWIP_IPV6_REASS 0
#define LWIP_IPV6_DHCP6 0
#define LWIP_ND6_QUEUEING 1

#define LWIP_TCP 1
#define LWIP_UDP 1
#define LWIP_RAW 1
#define LWIP_DNS 0

#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_NETCONN_SEM_PER_THREAD 0
#define LWIP_NETIF_API 0

#define LWIP_TCPIP_CORE_LOCKING 1
#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048
#define TCPIP_THREAD_PRIO 2
#define TCPIP_MBOX_SIZE 6

#define LWIP_NETIF_STATUS_CALLBACK 1

// lwIP's own heap is the firmware heap (malloc/free): packets it builds to
// send. Its pools are statics of the firmware of the counts below: a flood
// from the air finds the pbuf pool empty and is dropped, instead of taking
// the heap, and the timers' churn never fragments the heap.
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 0
// The firmware heap's block alignment on both boards.
#define MEM_ALIGNMENT 8

#define PBUF_POOL_SIZE 64
#define PBUF_POOL_BUFSIZE 1516
#define MEMP_NUM_UDP_PCB 6
#define MEMP_NUM_TCP_PCB 5
#define MEMP_NUM_TCP_PCB_LISTEN 8
#define MEMP_NUM_TCP_SEG 9
#define MEMP_NUM_RAW_PCB 4
#define MEMP_NUM_PBUF 16
#define MEMP_NUM_FRAG_PBUF 15
#define MEMP_NUM_MLD6_GROUP 4
#define MEMP_NUM_ND6_QUEUE 20
#define MEMP_NUM_SYS_TIMEOUT 4
#define MEMP_NUM_TCPIP_MSG_INPKT 8
#define MEMP_NUM_TCPIP_MSG_API 8
#define MEMP_NUM_NETBUF 2
#define MEMP_NUM_REASSDATA 0
#define MEMP_NUM_NETCONN 0

#define LWIP_STATS 0

#ifdef __cplusplus
extern "C" {
#endif
// A random word from the chip's generator (multicast report delays, ports, sequence numbers).
unsigned int lwip_glue_rand(void);
// lwIP's core lock is held by the calling thread; a failed check crashes.
void lwip_glue_assert_core_locked(void);
#ifdef __cplusplus
}
#endif
#define LWIP_RAND() ((u32_t)lwip_glue_rand())
#define LWIP_ASSERT_CORE_LOCKED() lwip_glue_assert_core_locked()
