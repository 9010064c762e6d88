// The detector's answers to each command, its login check, its user-settings
// store and the image its bootloader writes.
#include "tools/virtual-detector/unit.h"

#include "tools/virtual-detector/server.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTimer>

namespace vdet {

// Explicitly configured words are returned untouched. Otherwise both are built so that unlocks &
// mask gives the model's bits; for "pro", 0x10720 & 0xFFFEFCFF is 0x420.
void Unit::featureWords(uint32_t& unlocks, uint32_t& mask) const
{
    if (config_.explicitFeatures) {
        unlocks = config_.featureUnlocks;
        mask = config_.featureMask;
        return;
    }
    static const std::map<QString, uint32_t> bits = {{QStringLiteral("pro"), 0x420},
                                                     {QStringLiteral("max"), 0x840},
                                                     {QStringLiteral("engineering-pro"), 0x520},
                                                     {QStringLiteral("engineering-max"), 0x940},
                                                     {QStringLiteral("field-pro"), 0x620},
                                                     {QStringLiteral("field-max"), 0xA40},
                                                     {QStringLiteral("mismatch-pro"), 0x820},
                                                     {QStringLiteral("mismatch-max"), 0x440},
                                                     {QStringLiteral("unsupported"), 0x000}};
    const auto found = bits.find(config_.model);
    // A model name not in the table gives 0, the same as "unsupported".
    const uint32_t model = found == bits.end() ? 0 : found->second;
    // Both testing bits and a stray high bit are unlocked but masked away
    // unless the model has them, so only the AND of the words names the model.
    unlocks = model | 0x300u | 0x00010000u;
    // Lets through those testing bits the model really has: for "engineering-pro" the mask becomes
    // 0xFFFEFDFF and the AND 0x520, although the unlock word is the same 0x10720 as for "pro".
    mask = 0xFFFEFCFFu | (model & 0x300u);
}

// Each case either answers and returns, or breaks out to the shared error answer at the end. A
// command in the wrong mode, one refused by the bootloader and an unknown one therefore all get
// ERR with code 1.
void Unit::dispatch(Handle* handle, const Command& request, const AnswerOptions& options)
{
    Command reply;
    reply.mode = Mode::INF;
    reply.id = request.id;
    field_layout(request.id, Mode::INF, reply.fields);
    // Fills a field of the INF layout by name; a name the layout lacks changes nothing.
    auto set = [&reply](const char* name, uint32_t value) {
        for (Field& field : reply.fields)
            if (field.name == name)
                field.value = value;
    };
    const bool get = request.mode == Mode::GET;
    const bool setMode = request.mode == Mode::SET;
    switch (request.id) {
    case PRODUCT_TYPE:
        if (!get)
            break;
        set("productType", config_.productType >= 0
                               ? static_cast<uint32_t>(config_.productType)
                               : (bootloader_ ? kBootloaderProductType : kApplicationProductType));
        set("second", 1);
        answer(reply, options);
        return;
    case SOFTWARE_VERSION:
        if (!get || bootloader_)
            break;
        set("major", config_.softwareVersion[0]);
        set("minor", config_.softwareVersion[1]);
        set("patch", config_.softwareVersion[2]);
        set("build", config_.build);
        answer(reply, options);
        return;
    case SERIAL_NUMBER:
        if (!get)
            break;
        reply.fields[0].bytes = config_.serial;
        answer(reply, options);
        return;
    case HARDWARE_VERSION:
        if (!get)
            break;
        set("hardwareVersion", config_.hardwareVersion);
        answer(reply, options);
        return;
    case USER_VERIFICATION_CODE:
        if (!get)
            break;
        set("userVerificationCode", config_.userVerificationCode);
        answer(reply, options);
        return;
    case FEATURE_UNLOCKS: {
        if (!get || bootloader_)
            break;
        uint32_t unlocks = 0;
        uint32_t mask = 0;
        featureWords(unlocks, mask);
        set("featureUnlocks", unlocks);
        set("featureMask", mask);
        answer(reply, options);
        return;
    }
    case SOFTWARE_RESET:
    case SOFTWARE_RESET_TO_BOOTLOADER:
        if (!setMode)
            break;
        handleReset(handle, request, request.id == SOFTWARE_RESET_TO_BOOTLOADER, options);
        return;
    case FILE_PUT_LPD:
        // A GET tells the host how far the image has come, so that it can continue from there. In
        // the application it fails this test and the next one, and ends as an error.
        if (get && bootloader_) {
            set("fileId", request.value("fileId"));
            set("offset", static_cast<uint32_t>(imageEnd_));
            answer(reply, options);
            return;
        }
        if (!setMode || !bootloader_ || request.value("fileId") != kImageFileId)
            break;
        filePut(request, options);
        return;
    case USER_LOGIN_STATUS:
        if (!get)
            break;
        set("hashAlgorithm", static_cast<uint32_t>(config_.loginHashAlgorithm));
        answer(reply, options);
        return;
    case USER_LOGIN_SESSION: {
        if (!get || request.value("hashAlgorithm") != 1)
            break;
        // Each session request replaces the challenge, so a response computed for an earlier one
        // no longer matches.
        challenge_.resize(16);
        for (uint8_t& b : challenge_)
            b = static_cast<uint8_t>(QRandomGenerator::global()->bounded(256));
        set("hashAlgorithm", static_cast<uint32_t>(config_.sessionHashAlgorithm));
        set("user", config_.loginUser);
        reply.fields[2].bytes = challenge_;
        answer(reply, options);
        return;
    }
    case USER_LOGIN:
        if (!setMode)
            break;
        login(request, options);
        return;
    case USER_LOGOUT:
        if (!setMode)
            break;
        // Logging out succeeds whether or not anyone was logged in.
        loggedIn_ = false;
        set("user", request.value("user"));
        answer(reply, options);
        return;
    case STORE_USER_SETTINGS_RECORD:
        if ((!get && !setMode) || bootloader_)
            break;
        storeUserSettings(request, options);
        return;
    default:
        break;
    }
    answerErr(request, 1, options);
}

// Accepts a response equal to SHA-256 over the challenge followed by the credential for the
// current product id. A product id without a credential refuses every login.
void Unit::login(const Command& request, const AnswerOptions& options)
{
    const auto found = server_.family().credentials.find(productId());
    bool valid = false;
    if (found != server_.family().credentials.end() && challenge_.size() == 16 &&
        request.value("hashAlgorithm") == 1 && request.value("user") == config_.loginUser) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(reinterpret_cast<const char*>(challenge_.data()),
                     static_cast<int>(challenge_.size()));
        hash.addData(reinterpret_cast<const char*>(found->second.data()),
                     static_cast<int>(found->second.size()));
        const QByteArray digest = hash.result();
        const Bytes expected(digest.begin(), digest.end());
        valid = request.bytes("response") == expected;
    }
    // A challenge serves one attempt, right or wrong: the size check above fails until
    // USER_LOGIN_SESSION makes a new one.
    challenge_.clear();
    // Only logins that would have succeeded count. With rejectLogin at 2, two correct responses
    // are refused and the third is accepted; a negative value refuses them all.
    if (valid && (config_.rejectLogin < 0 || loginRejections_ < config_.rejectLogin)) {
        ++loginRejections_;
        valid = false;
    }
    if (!valid) {
        answerErr(request, 1, options);
        return;
    }
    loggedIn_ = true;
    Command reply;
    reply.mode = Mode::INF;
    reply.id = USER_LOGIN;
    field_layout(USER_LOGIN, Mode::INF, reply.fields);
    reply.fields[0].value = config_.loginUser;
    reply.fields[1].value = 1;
    answer(reply, options);
}

// Stores one block of the image and answers with the offset the host should send next. The
// configured faults can drop the block, ask for it again or falsify that offset.
void Unit::filePut(const Command& request, const AnswerOptions& options)
{
    const qint64 offset = request.value("offset");
    const Bytes data = request.bytes("data");
    // Triggers at the first block starting at or after the limit: with a limit of 1000 and blocks
    // of 256 bytes, the one at 768 is stored and the one at 1024 unplugs. That block gets no
    // answer, and unplugDone_ lets a later attempt pass.
    if (config_.unplugAtOffset >= 0 && !unplugDone_ && offset >= config_.unplugAtOffset) {
        unplugDone_ = true;
        detach(QStringLiteral("unplug-at-offset"));
        bootloader_ = true;
        if (config_.replugAfterMs >= 0) {
            std::weak_ptr<int> alive = alive_;
            QTimer::singleShot(server_.scaled(config_.replugAfterMs), &server_, [this, alive] {
                if (!alive.expired())
                    attach(QStringLiteral("replug"));
            });
        }
        return;
    }
    // The answer for a block that would leave a gap: with 512 bytes written, a block at 1024 is
    // not stored and the host is sent back to 512.
    qint64 next = imageEnd_;
    // The block is discarded and its own offset returned. With askAgainTimes at 2 the third
    // sending is stored; a negative count asks every time.
    const bool askAgain = offset == config_.askAgainAtOffset &&
                          (config_.askAgainTimes < 0 || askedAgain_ < config_.askAgainTimes);
    if (askAgain) {
        ++askedAgain_;
        next = offset;
    } else if (offset == 0) {
        // A block at 0 starts a new image. Without clearing, a shorter image would keep the length
        // and tail of the longer one before it.
        image_.clear();
        imageEnd_ = 0;
    }
    if (offset <= imageEnd_ && !askAgain) {
        const qint64 end = offset + static_cast<qint64>(data.size());
        if (static_cast<qint64>(image_.size()) < end)
            image_.resize(static_cast<std::size_t>(end));
        std::copy(data.begin(), data.end(), image_.begin() + offset);
        // Sending an earlier block again overwrites it without shortening the image: with 768
        // bytes written, 256 bytes at 256 leave the end at 768 but are answered with 512.
        imageEnd_ = std::max(imageEnd_, end);
        next = end;
    }
    if (config_.ackSmallerAtOffset >= 0 && !ackSmallerDone_ &&
        offset == config_.ackSmallerAtOffset) {
        // Happens once, and alters only the answer: a block stored above stays stored.
        ackSmallerDone_ = true;
        next = config_.ackSmallerOffset;
    }
    Command reply;
    reply.mode = Mode::INF;
    reply.id = FILE_PUT_LPD;
    field_layout(FILE_PUT_LPD, Mode::INF, reply.fields);
    reply.fields[0].value = kImageFileId;
    reply.fields[1].value = static_cast<uint32_t>(next);
    answer(reply, options);
}

// Echoes the version from the request unless an override is configured, which can be limited to
// the first settingsAnswerVersionTimes answers.
void Unit::storeUserSettings(const Command& request, const AnswerOptions& options)
{
    Command reply;
    reply.mode = Mode::INF;
    reply.id = STORE_USER_SETTINGS_RECORD;
    field_layout(STORE_USER_SETTINGS_RECORD, Mode::INF, reply.fields);
    std::array<uint8_t, 3> version{{static_cast<uint8_t>(request.value("major")),
                                    static_cast<uint8_t>(request.value("minor")),
                                    static_cast<uint8_t>(request.value("patch"))}};
    if (config_.settingsVersionOverride &&
        (config_.settingsAnswerVersionTimes < 0 ||
         settingsVersionAnswers_ < config_.settingsAnswerVersionTimes)) {
        ++settingsVersionAnswers_;
        version = config_.settingsAnswerVersion;
    }
    int status = 0;
    if (!config_.settingsStatuses.empty()) {
        // Successive answers walk through the configured list and then stay on its last entry: {0,
        // 1, 2} gives 0, 1, 2, 2. GET and SET both advance it.
        const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(settingsAnswers_),
                                                        config_.settingsStatuses.size() - 1);
        status = config_.settingsStatuses[index];
    } else if (request.mode == Mode::SET) {
        settingsSetSeen_ = true;
        status = 1;
    } else {
        // Without a list, a GET reports 0 until a SET has been seen and 2 afterwards; the SET
        // itself is answered with 1.
        status = settingsSetSeen_ ? 2 : 0;
    }
    ++settingsAnswers_;
    reply.fields[0].value = version[0];
    reply.fields[1].value = version[1];
    reply.fields[2].value = version[2];
    reply.fields[3].value = config_.settingsSupported ? 1 : 0;
    reply.fields[4].value = static_cast<uint32_t>(status);
    answer(reply, options);
}

} // namespace vdet
