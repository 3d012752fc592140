// The process's handle table: slot N holds handle value 4 * (N + 1). Freed slots are reused
// oldest first and only once a few have gathered, so a closed handle value does not come
// back at once.
#include "kernel/handles/handle_table.h"

#include <standin/kernel_object.h>
#include <standin/process_object.h>

#include "kernel/common/immortal.h"

#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <vector>

namespace Standin
{
    namespace
    {
        constexpr uintptr_t HandleGranularity = 4;
        // Inserts grow the table until more than this many slots are free. With 32 free slots a
        // new slot is added; once a 33rd is freed, the next insert takes the oldest.
        constexpr size_t FreeSlotsKept = 32;
        // Neither pseudo handle is a multiple of 4, so neither can collide with a table handle,
        // and SlotOf refuses both.
        const HANDLE CurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
        const HANDLE CurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

        // An entry whose Object is null is a free slot; Find treats it as no handle.
        struct Entry
        {
            std::shared_ptr<KernelObject> Object;
            DWORD Flags = 0;
        };

        // Lock guards Slots and Free together. Slots never shrinks, so a slot number once given
        // stays within bounds.
        struct Table
        {
            std::shared_mutex Lock;
            std::vector<Entry> Slots;
            std::deque<size_t> Free;
        };

        Table& TheTable()
        {
            static Immortal<Table> Instance;
            return Instance.Value;
        }

        // Turns a handle value into a slot number: 4 gives slot 0 and 12 gives slot 2, while 0 and
        // 6 are refused. Success says only that the value is well formed; the slot may be past the
        // end of the table or free.
        bool SlotOf(HANDLE Handle, size_t& Slot)
        {
            const auto Value = reinterpret_cast<uintptr_t>(Handle);
            if (Value == 0 || Value % HandleGranularity != 0 || Value > UINT32_MAX)
                return false;
            Slot = Value / HandleGranularity - 1;
            return true;
        }

        HANDLE HandleOf(size_t Slot)
        {
            return reinterpret_cast<HANDLE>((Slot + 1) * HandleGranularity);
        }

        // Under the table lock; null when the handle names no object.
        Entry* Find(Table& Handles, HANDLE Handle)
        {
            size_t Slot;
            if (!SlotOf(Handle, Slot) || Slot >= Handles.Slots.size() || !Handles.Slots[Slot].Object)
                return nullptr;
            // The pointer leads into the vector, so it holds only while the caller keeps the lock:
            // a later insert may move the entries.
            return &Handles.Slots[Slot];
        }
    } // namespace

    // The table shares ownership of the object until RemoveHandle. A null object takes no slot and
    // gives a null handle.
    HANDLE InsertHandle(std::shared_ptr<KernelObject> Object, bool Inheritable)
    {
        if (!Object)
            return nullptr;
        Table& Handles = TheTable();
        std::unique_lock Lock(Handles.Lock);
        size_t Slot;
        if (Handles.Free.size() > FreeSlotsKept)
        {
            Slot = Handles.Free.front();
            Handles.Free.pop_front();
        }
        else
        {
            Slot = Handles.Slots.size();
            Handles.Slots.emplace_back();
        }
        Handles.Slots[Slot].Object = std::move(Object);
        Handles.Slots[Slot].Flags = Inheritable ? HANDLE_FLAG_INHERIT : 0;
        return HandleOf(Slot);
    }

    // Puts an object under a handle value the caller chose. Fails, changing nothing, when the
    // object is null, the value is malformed or the slot is taken.
    bool InsertHandleAt(HANDLE Handle, std::shared_ptr<KernelObject> Object, bool Inheritable)
    {
        size_t Slot;
        if (!Object || !SlotOf(Handle, Slot))
            return false;
        Table& Handles = TheTable();
        std::unique_lock Lock(Handles.Lock);
        if (Slot < Handles.Slots.size() && Handles.Slots[Slot].Object)
            return false;
        // Slots skipped on the way become free ones. With two slots and handle 20 (slot 4), slots
        // 2, 3 and 4 are added and queued, and the erase below takes 4 out again.
        while (Handles.Slots.size() <= Slot)
        {
            Handles.Free.push_back(Handles.Slots.size());
            Handles.Slots.emplace_back();
        }
        // The slot may also be queued from an earlier close. Left there, InsertHandle would later
        // hand it out and overwrite a live entry.
        std::erase(Handles.Free, Slot);
        Handles.Slots[Slot].Object = std::move(Object);
        Handles.Slots[Slot].Flags = Inheritable ? HANDLE_FLAG_INHERIT : 0;
        return true;
    }

    // The caller gets its own share of the object, so it stays usable even if another thread
    // closes the handle meanwhile.
    std::shared_ptr<KernelObject> ReferenceHandle(HANDLE Handle)
    {
        if (Handle == CurrentProcessPseudoHandle)
            return CurrentProcessObject();
        if (Handle == CurrentThreadPseudoHandle)
            return CurrentThreadObject();
        Table& Handles = TheTable();
        std::shared_lock Lock(Handles.Lock);
        Entry* Found = Find(Handles, Handle);
        return Found ? Found->Object : nullptr;
    }

    bool RemoveHandle(HANDLE Handle)
    {
        std::shared_ptr<KernelObject> Closed; // the object may end here, outside the lock
        Table& Handles = TheTable();
        std::unique_lock Lock(Handles.Lock);
        Entry* Found = Find(Handles, Handle);
        if (!Found)
            return false;
        // Emptying the slot frees it, but the object lives on in Closed. Were it destroyed under
        // the lock, a destructor that came back to this table would deadlock, as the mutex is not
        // recursive.
        Closed = std::move(Found->Object);
        Found->Flags = 0;
        size_t Slot;
        SlotOf(Handle, Slot);
        Handles.Free.push_back(Slot);
        Lock.unlock();
        return true;
    }

    // A snapshot in ascending handle order; the shared pointers keep the objects alive after the
    // lock is gone.
    std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> InheritableHandles()
    {
        std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> Result;
        Table& Handles = TheTable();
        std::shared_lock Lock(Handles.Lock);
        for (size_t Slot = 0; Slot < Handles.Slots.size(); ++Slot)
            if (Handles.Slots[Slot].Object && (Handles.Slots[Slot].Flags & HANDLE_FLAG_INHERIT))
                Result.emplace_back(HandleOf(Slot), Handles.Slots[Slot].Object);
        return Result;
    }

    bool GetHandleFlags(HANDLE Handle, DWORD& Flags)
    {
        Table& Handles = TheTable();
        std::shared_lock Lock(Handles.Lock);
        Entry* Found = Find(Handles, Handle);
        if (!Found)
            return false;
        Flags = Found->Flags;
        return true;
    }

    bool SetHandleFlags(HANDLE Handle, DWORD Mask, DWORD Flags)
    {
        Table& Handles = TheTable();
        std::unique_lock Lock(Handles.Lock);
        Entry* Found = Find(Handles, Handle);
        if (!Found)
            return false;
        // Only inheritance is kept per handle.
        Mask &= HANDLE_FLAG_INHERIT;
        // Bits outside Mask keep their old value. A mask with the inherit bit and Flags of 0
        // clears inheritance; a mask without that bit changes nothing.
        Found->Flags = (Found->Flags & ~Mask) | (Flags & Mask);
        return true;
    }
} // namespace Standin
