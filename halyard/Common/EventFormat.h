// Texts of media events for trace lines: "Type MESourceStarted, Status 0x80004005, Value ...".
#pragma once

#include <mfobjects.h>

#include <string>
#include <vector>

// The items of the event that can be read: type, extended type (MEExtendedType only), a
// status other than S_OK, value.
std::vector<std::string> DescribeEvent(IMFMediaEvent* Event);
// Those items joined with ", ".
std::string FormatEvent(IMFMediaEvent* Event);
