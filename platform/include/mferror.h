// Media Foundation's status codes; the platform's HRESULT table holds them.
#pragma once

#include <winerror.h>
