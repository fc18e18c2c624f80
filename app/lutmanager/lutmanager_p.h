#pragma once
// Private part of LutManager: the configuration of one check and the
// decryption of downloads (RSA-OAEP key unwrapping, AES-128-GCM).
#include <QByteArray>
#include <QString>
#include <mutex>

class LutManager;

class LutManagerPrivate {
public:
    explicit LutManagerPrivate(LutManager* owner);
    ~LutManagerPrivate();

    // Reads "luts"."url" and "luts"."key_file" from the configuration file;
    // what is missing or empty keeps the current value.
    void loadConfig();
    // Reads the key file named by the configuration into privateKey (empty
    // when there is none or it cannot be read; logged once per check).
    void loadPrivateKey();

    // Unwraps `in` with privateKey; `padding` is an OpenSSL RSA padding mode
    // (OAEP uses SHA-1 with MGF1). False on every failure, the OpenSSL error
    // queue emptied.
    [[nodiscard]] bool RSADecryptByPrivateKey(const QByteArray& in, QByteArray& out, int padding) const;
    // AES-128-GCM without additional data; true with the plaintext in `out`
    // only when the tag verifies and the plaintext is not empty.
    [[nodiscard]] static bool AESDecrypt(
        const QByteArray& cipher, const QByteArray& key, const QByteArray& iv, const QByteArray& tag, QByteArray& out);
    // The plaintext length, or -1.
    static int gcm_decrypt(const unsigned char* ciphertext, int ciphertextLen, const unsigned char* aad, int aadLen,
        const unsigned char* tag, const unsigned char* key, const unsigned char* iv, int ivLen,
        unsigned char* plaintext);

    LutManager* q;
    QString url;
    QString configPath;
    QString keyFile; // from the configuration; relative to configPath's folder
    QString privateKey; // PEM text read at check time
    bool keyMissingLogged = false;
    int stallMs = 3000;
    int catalogueStallMs = 3000;
    int totalMs = 10 * 60 * 1000;
    std::mutex checkMutex; // one check at a time
};
