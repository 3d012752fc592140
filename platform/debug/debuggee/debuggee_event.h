// What a debuggee and its debugger share: the debuggee block, which tells the debuggee
// that a debugger is attached, and the event record with which the debuggee announces a
// debug string or an exception. README.md describes the protocol.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Standin::Debug
{
    // The block is a page of its own, a memfd mapping named so that the debugger finds it
    // in /proc/PID/maps.
    inline constexpr char DebuggeeBlockName[] = "standin-debuggee";
    inline constexpr char DebuggeeBlockMapsPath[] = "/memfd:standin-debuggee (deleted)";
    inline constexpr uint32_t DebuggeeBlockMagic = 0x4B424453; // "SDBK"

    struct DebuggeeBlock
    {
        uint32_t Magic;
        uint32_t EventSignal;      // the signal that carries an event record
        uint32_t DebuggerAttached; // the process id the debugger attached to, 0 when none
        uint32_t Reserved;
    };

    inline constexpr uint32_t DebuggeeEventMagic = 0x45424453; // "SDBE"

    enum DebuggeeEventKind : uint32_t
    {
        DebuggeeEventException = 1,
        DebuggeeEventDebugString = 2,
    };

    // Lives on the announcing thread's stack while it is stopped; its address travels as
    // the signal's value (si_ptr).
    struct DebuggeeEvent
    {
        uint32_t Magic;
        uint32_t Kind;
        uint32_t Reply; // the debugger's continue status, written before it resumes the thread; 0: none
        uint32_t FirstChance; // exception: 1 for the first chance, 0 for the second
        // Debug string: the text as UTF-16 (0 for narrow text) and as narrow bytes, each
        // NUL-terminated; lengths count units with the NUL.
        uint64_t WideText;
        uint64_t NarrowText;
        uint32_t WideLength;
        uint32_t NarrowLength;
        // Exception: the record as RaiseException builds it.
        EXCEPTION_RECORD Exception;
    };
} // namespace Standin::Debug
