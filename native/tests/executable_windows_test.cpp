// The resources of quorvel.exe, read back the way the system reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/window_icon.h"

namespace {

#pragma pack(push, 2)
// Mirrors the 14-byte entry of an icon group resource, hence the 2-byte packing; a width of 0
// stands for 256, and id names the RT_ICON resource that holds the image.
struct IconDirEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
// Header of the group resource: a 6-byte fixed part followed by count entries, which the
// one-element array reaches in place.
struct IconDir {
  WORD reserved, type, count;
  IconDirEntry entries[1];
};
#pragma pack(pop)

// quorvel.exe is looked for in the folder of this test program, so both must be built into the
// same folder.
std::filesystem::path program() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, n)).parent_path() / L"quorvel.exe";
}

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as a data file and image resource, so none of the program's code runs and only its
    // resources are read.
    module = LoadLibraryExW(program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << program();
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
  }
  // Returns the raw bytes, or an empty string when the resource is missing, so the callers' size
  // and content assertions fail.
  std::string resource(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(data, SizeofResource(module, found));
  }
  HMODULE module = nullptr;
};

TEST_F(Executable, IconGroup32512HoldsSixPngImages) {
  std::string group = resource(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  // The 6-byte header must be there before count is read.
  ASSERT_GE(group.size(), 6u);
  const auto* dir = reinterpret_cast<const IconDir*>(group.data());
  ASSERT_EQ(dir->count, 6);
  std::vector<int> sizes;
  for (int i = 0; i < dir->count; ++i) {
    const IconDirEntry& e = dir->entries[i];
    sizes.push_back(e.width == 0 ? 256 : e.width);
    EXPECT_EQ(e.bit_count, 32);
    std::string image = resource(MAKEINTRESOURCEW(e.id), MAKEINTRESOURCEW(3));  // RT_ICON
    // Each image is stored as PNG, whose files start with this eight-byte signature.
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST_F(Executable, ManifestAsksForCommonControlsSixOnly) {
  std::string manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifest;
  // The first and last <dependency> are at the same place, so there is at most one dependency
  // element.
  EXPECT_EQ(manifest.find("<dependency>"), manifest.rfind("<dependency>"));
  EXPECT_EQ(manifest.find("trustInfo"), std::string::npos);
}

TEST_F(Executable, VersionBlockSaysZeroOneSix) {
  std::wstring path = program().wstring();
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The fixed block puts major and minor in the high and low words of the MS part, and build and
  // revision in the LS part: 0x00000001 and 0x00060000 read as 0.1.6.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00060000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00060000u);
  for (const wchar_t* key : {L"ProductName", L"FileDescription", L"CompanyName"}) {
    wchar_t* text = nullptr;
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &len)) << key;
    EXPECT_STREQ(text, L"Quorvel");
  }
  wchar_t* version = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                             reinterpret_cast<void**>(&version), &len));
  EXPECT_STREQ(version, L"0.1.6");
}

// This test program carries the same resources as quorvel.exe.
TEST(DefaultWindowIcon, LoadedFromResource32512AtTheStandardSize) {
  auto icon = quorvel::load_default_window_icon();
  ASSERT_TRUE(icon);
  // icon_side maps the system's standard icon metric to the side the icon is loaded at; width and
  // height are checked separately.
  const int side = quorvel::icon_side(GetSystemMetrics(SM_CXICON));
  ASSERT_EQ(icon->width, static_cast<std::uint32_t>(side));
  ASSERT_EQ(icon->height, static_cast<std::uint32_t>(quorvel::icon_side(GetSystemMetrics(SM_CYICON))));
  // A transparent corner, the blue square and the white ring of the mark.
  EXPECT_EQ(icon->row(0)[3], 0);
  // A pixel halfway down and an eighth in, at 4 bytes per pixel: low red byte, high blue byte and
  // full alpha.
  const std::uint8_t* blue = icon->row(side / 2) + (side / 8) * 4;
  EXPECT_LT(blue[0], 80);
  EXPECT_GT(blue[2], 200);
  EXPECT_EQ(blue[3], 255);
}

}  // namespace
