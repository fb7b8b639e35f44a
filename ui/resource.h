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

// Texts of the table: their ids live below the window, where the procedures
// that show them can include them.
#include "update/text_ids.h"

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
