// The stand-in's process entry (main) records the argument list, sets up the console
// streams and calls the program's wmain. Its result becomes the exit status: 0 for
// success; a failure HRESULT exits with its low byte, or with 1 when that byte is 0.
#pragma once

extern "C" int wmain(int argc, wchar_t** argv);
