// The ids of the text table (texts 101 to 120): the resource script, the
// window and the procedures that show the texts all take them from here.
#pragma once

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
