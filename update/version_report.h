// The version check's report: the layout of its three lines (device text,
// arrow, image text per region) and the device text of an erased region.
// The user's guide shows examples of both (tests/unit/guide_texts_test.cpp).
#pragma once

constexpr const char kVersionReportFormat[] = "BOOT:\t\t%s %s %s \nUPDATER: \t%s %s %s \nMAIN:\t\t%s %s %s ";
constexpr const char kErasedRegionText[] = "Erased";
