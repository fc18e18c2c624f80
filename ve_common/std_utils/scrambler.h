// Scrambles and unscrambles byte data with an integer key (model files and
// binary LUTs are stored this way). One transform does both directions:
// every byte is combined by exclusive or with a keystream byte that depends
// on the key, the total length and the byte's position.
#pragma once

#include <cstdint>
#include <string>

class VEEncryptor {
public:
    // The key every caller uses. It starts as the built-in value, can be
    // replaced from the environment variable VE_SCRAMBLER_KEY (a decimal or
    // 0x-prefixed integer) or by setDefaultKey, e.g. from the settings.
    static int getDefaultKey();
    static void setDefaultKey(int key);
    static constexpr int kBuiltInKey = 0x2F6A91C3;

    // Keystream function; the transform uses its low 8 bits.
    static int genFun(int length, int key, int index);

    // Transform in memory; false when the data is 2 GiB or longer.
    [[nodiscard]] static bool encryptString(std::string input, std::string& output, int key);
    [[nodiscard]] static bool decryptString(std::string input, std::string& output, int key);
    // File to file. The output is written only after the input has been
    // read whole, so a failed input never empties an existing output, and
    // input and output may be the same file.
    [[nodiscard]] static bool encrypt(const char* inputPath, const char* outputPath, int key);
    [[nodiscard]] static bool decrypt(const char* inputPath, const char* outputPath, int key);
    // Memory to file, and file to memory (output untouched on failure).
    [[nodiscard]] static bool encrypt(std::string data, const char* outputPath, int key);
    [[nodiscard]] static bool decrypt(const char* inputPath, std::string& output, int key);

    // Size in bytes; -1 when the file cannot be opened or is too large.
    static int getFileSize(const char* path);
};
