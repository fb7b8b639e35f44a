// Resource ids shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_UPDATER_DIALOG 103
#define IDR_MAINFRAME 128

#define IDM_ABOUTBOX 0x0010
#define IDM_OPEN_LOG_FOLDER 0x0020

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Texts of the table.
#define IDS_ABOUTBOX 101
#define IDS_TIMEOUT_IDENTITY 102
#define IDS_TIMEOUT_BEGIN 103
#define IDS_TIMEOUT_ERASE 104
#define IDS_ILLEGAL_DEVICE 105
#define IDS_SET_UPDATE_MODE 106
#define IDS_TRANSFER_ERROR 107
#define IDS_UPDATE_COMPLETED 108
#define IDS_IN_PROGRESS 109
#define IDS_CANT_OPEN_MIDI_IN 110
#define IDS_ERROR_CAPTION 111
#define IDS_APP_NAME 112
#define IDS_CANT_OPEN_MIDI_OUT 113
#define IDS_ERASING 114
#define IDS_DATA_TRANSMIT 115
#define IDS_ERASING_RANGE 116
#define IDS_TIMEOUT_BLOCK 117
#define IDS_TIMEOUT_FINISH 118
#define IDS_TIMEOUT_READ 119
#define IDS_VERIFYING 120
#define IDS_OPEN_LOG_FOLDER 121

// Controls of the main window (template 103).
#define IDC_EXECUTE 1
#define IDC_EXIT 2
#define IDC_MIDI_IN_LIST 1000
#define IDC_MIDI_OUT_LIST 1001
#define IDC_PROGRESS 1002
#define IDC_STATUS_LINE 1003
#define IDC_RESCAN_DEVICE 1004
#define IDC_BITMAP_STATIC 1005
#define IDC_STEP_COUNTER 1006
#define IDC_VERSION_CHECK 1007
#define IDC_DEVICE_BANNER 1008

// Controls of the About box (template 100).
#define IDC_ABOUT_EDIT 1003

// Firmware images, resource type "BIN".
#define IDR_IMAGE_BOOT 142
#define IDR_IMAGE_MAIN 143
#define IDR_IMAGE_UPDATER 144
#define IDR_IMAGE_SPARE 145
