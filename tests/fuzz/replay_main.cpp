// SPDX-License-Identifier: MIT
// Replays inputs through the fuzz target without libFuzzer, so that any
// compiler's build (and its sanitizers) can run the regression inputs:
// replay FILE_OR_FOLDER...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Gathers files from the arguments, sorts them and passes each one's bytes to the fuzz target in
// this same process, so an abort there ends the replay.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; i++) {
        fs::path path = argv[i];
        if (fs::is_directory(path)) {
            // Only the folder's own files are taken, not those of subfolders; dot files are
            // skipped here but accepted when named directly.
            for (const auto& entry : fs::directory_iterator(path))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    inputs.push_back(entry.path());
        } else {
            inputs.push_back(path);
        }
    }
    // Directory iteration has no fixed order; sorting makes runs repeatable.
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Printed before the run, so after a crash the last name shown is the input that caused
        // it.
        fprintf(stderr, "replay: %s\n", path.c_str());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
