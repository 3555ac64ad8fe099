#pragma once

namespace TWC::LocalDiscoveryEnums {

// How a run reads the local tree: all of it, or only the paths the folder saw change and the
// journal for the rest.
enum class LocalDiscoveryStyle {
    FilesystemOnly = 0,
    DatabaseAndFilesystem = 1,
};

} // namespace TWC::LocalDiscoveryEnums
