// Texts the main window shows that are not in the text table: the device
// banner after each discovery outcome and the caption of the version report.
// The user's guide lists every one of them (tests/unit/guide_texts_test.cpp).
#pragma once

// The banner is a multi-line edit: "\r\n" starts its second line.
constexpr const char kBannerDeviceFound[] = "Device found. \r\nReady for update.";
constexpr const char kBannerMultipleDevices[] = "Multiple devices found. \r\nConnect only one device.";
constexpr const char kBannerNoDevice[] = "No device found.";
constexpr const char* const kDiscoveryBanners[] = {kBannerDeviceFound, kBannerMultipleDevices, kBannerNoDevice};

constexpr const char kVersionReportCaption[] = "Version Information";
