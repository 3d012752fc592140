// A fake /sys/class/drm tree for the adapter list, removed again at the end of the test.
#pragma once

#include <standin/testing/graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace GraphicsTest
{
    struct FakeCard
    {
        std::string Name; // "card0"
        std::string Vendor, Device, SubsystemVendor, SubsystemDevice, Revision;
        std::string Driver;
    };

    class DrmTree
    {
    public:
        DrmTree()
        {
            std::string Template = (std::filesystem::temp_directory_path() / "corvisto-drm-XXXXXX").string();
            if (!mkdtemp(Template.data()))
                throw std::runtime_error("mkdtemp failed");
            m_Root = Template;
            std::filesystem::create_directories(m_Root / "class" / "drm");
            std::ofstream(m_Root / "class" / "drm" / "version") << "drm 1.1.0 20060810\n";
            Standin::Testing::SetDrmRoot((m_Root / "class" / "drm").c_str());
        }
        ~DrmTree()
        {
            Standin::Testing::SetDrmRoot(nullptr);
            std::error_code Ignored;
            std::filesystem::remove_all(m_Root, Ignored);
        }

        // A PCI device with its card, a connector and a render node beside it, as the kernel shows them.
        void AddCard(const FakeCard& Card)
        {
            namespace fs = std::filesystem;
            fs::path Device = m_Root / "devices" / ("pci-" + Card.Name);
            fs::create_directories(Device);
            std::ofstream(Device / "vendor") << Card.Vendor << "\n";
            std::ofstream(Device / "device") << Card.Device << "\n";
            std::ofstream(Device / "subsystem_vendor") << Card.SubsystemVendor << "\n";
            std::ofstream(Device / "subsystem_device") << Card.SubsystemDevice << "\n";
            std::ofstream(Device / "revision") << Card.Revision << "\n";
            fs::create_directories(m_Root / "drivers" / Card.Driver);
            fs::create_directory_symlink(m_Root / "drivers" / Card.Driver, Device / "driver");

            fs::path Drm = m_Root / "class" / "drm";
            fs::create_directories(Drm / Card.Name);
            fs::create_directory_symlink(Device, Drm / Card.Name / "device");
            fs::create_directories(Drm / (Card.Name + "-HDMI-A-1"));
            fs::create_directories(Drm / ("renderD" + std::to_string(128 + m_Cards++)));
        }

    private:
        std::filesystem::path m_Root;
        int m_Cards = 0;
    };

    inline const FakeCard kIntelCard{"card0", "0x8086", "0x5917", "0x17aa", "0x225d", "0x07", "i915"};
} // namespace GraphicsTest
