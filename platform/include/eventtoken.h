// The token an event hands out for a registered handler, to remove it again.
#pragma once

#include <minwindef.h>

typedef struct EventRegistrationToken
{
    INT64 value;
} EventRegistrationToken;
