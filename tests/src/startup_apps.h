#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called by the last start-up hook once the boot is complete; the test ends the run there.
void startup_test_finished(void);

#ifdef __cplusplus
}
#endif
