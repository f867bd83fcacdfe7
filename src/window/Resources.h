#pragma once
// Resource IDs and the version numbers of the executable, shared by the .rc file.

#define IDI_ZENDRAL 101

#define ZENDRAL_FILE_VERSION 2, 0, 0, 1
#define ZENDRAL_FILE_VERSION_TEXT "2.0.0.1"
#define ZENDRAL_PRODUCT_VERSION 1, 0, 0, 0
#define ZENDRAL_PRODUCT_VERSION_TEXT "1.0.0.0"
