/*
 * Lists the audio inputs on a short-lived thread and renders them as JSON, with a revision that
 * tells whether the list has changed. The worker fills a Survey; back on the caller's thread, the
 * writers judge each record by the rules of the schema, pick the camera's built-in input and add
 * the revision. Only the revision registry outlives a call, and its lock lets calls from several
 * threads share it.
 */
#include "audio/input_inventory.h"

#include "audio/document_text.h"
#include "audio/input_probe.h"
#include "base/immortal.h"
#include "platform/threads.h"

#include <algorithm>
#include <future>
#include <map>

namespace rerovo_vuz::recording {

using namespace platform;

namespace {

using Record = RecordingAudioInputRecord;

struct Survey {
    /// Sorted.
    std::vector<Record> records;
    std::string cameraContainerId;

    bool isUnique(const Record& record) const
    {
        return std::ranges::count(records, record.inputId, &Record::inputId) == 1;
    }
};

struct RenderedInputs {
    JsonText builtInInputId;
    JsonArrayText inputs;
};

// Counts revisions for each camera separately, from 1. Only the last signature is remembered, so a
// list that goes from A to B and back to A gets 1, 2 and 3.
class AudioInventoryRevisionRegistry {
public:
    std::uint64_t revisionFor(const std::string& cameraId, const std::string& signature)
    {
        const std::lock_guard lock(m_mutex);
        Entry& entry = m_entries[cameraId];
        // Revision 0 marks an entry that operator[] has just made, so the first signature counts
        // as new whatever it is.
        if (entry.revision != 0 && entry.signature == signature)
            return entry.revision;
        // At the highest value the next step would wrap to 0, the mark of a new entry. Throwing
        // before the signature is replaced leaves the old list with its revision.
        if (entry.revision + 1 == 0)
            throw std::overflow_error("audio inventory revision exhausted");
        entry.signature = signature;
        return ++entry.revision;
    }

private:
    struct Entry {
        std::string signature;
        std::uint64_t revision = 0;
    };

    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

Survey audioInputInventoryWorker(const std::string& cameraId)
{
    // Declared first and so destroyed last, after the locals that hold the system's objects.
    const ThreadApartment apartment(Apartment::SingleThreaded);
    if (apartment.status().failed())
        return {};

    const auto system = audioEndpoints().get();
    Survey survey{.cameraContainerId = system->cameraContainerId(cameraId)};
    if (AudioEndpoints::List endpoints; system->list(endpoints).succeeded()) {
        for (const auto& endpoint : endpoints)
            survey.records.push_back(describeAudioInput(*endpoint));
    }
    // Brings equal ids together, which the writer needs to skip repeats. The other two keys order
    // the repeats by their content, not by the system's listing.
    std::ranges::sort(survey.records, {},
                      [](const Record& each) { return std::tie(each.inputId, each.containerId, each.displayName); });
    return survey;
}

// Schema 1 is the narrower one: a 96 kHz stereo pcm_f32 input passes in schema 2, but is
// "unsupported_format" in schema 1.
bool classifyNativeAudioFormat(const Record& record, int schema)
{
    const auto& [encoding, rate, channels, bits, blockAlign] = record.format;
    if (schema == 2)
        return rate > 0 && channels >= 1 && channels <= 64 && !record.sampleFormat.empty();
    return (rate == 44'100 || rate == 48'000) && (channels == 1 || channels == 2)
        && (record.sampleFormat == "pcm_s16" || record.sampleFormat == "pcm_f32");
}

std::string availabilityCode(const Survey& survey, const Record& record, int schema)
{
    // Ambiguity outranks the rest, since a shared id cannot say which input is meant. A record
    // that the probe has already turned down keeps the probe's code.
    if (!survey.isUnique(record))
        return "identity_ambiguous";
    if (record.available && !classifyNativeAudioFormat(record, schema))
        return "unsupported_format";
    return record.availabilityCode;
}

/// Null unless exactly one usable microphone is a part of the camera.
const Record* findBuiltInInput(const Survey& survey, int schema)
{
    const auto isCandidate = [&](const Record& record) {
        // The test for an empty id keeps inputs without a container from matching a camera that
        // has none either.
        return !record.containerId.empty() && record.containerId == survey.cameraContainerId
            && availabilityCode(survey, record, schema) == "available";
    };
    if (std::ranges::count_if(survey.records, isCandidate) != 1)
        return nullptr;
    // Points into survey.records, because the writer recognises the built-in input by its address.
    return &*std::ranges::find_if(survey.records, isCandidate);
}

JsonText writeAudioFormatJson(const Record& record, std::uint32_t channels, const std::string& sampleFormat, int schema)
{
    if (!classifyNativeAudioFormat(record, schema))
        return nullptr;
    JsonObjectText format;
    format.add("sample_rate_hz", record.format.sampleRate).add("channels", channels).add("sample_format", sampleFormat);
    if (schema == 2)
        format.add("interleaved", true);
    return format;
}

RenderedInputs writeAudioInventoryInputsJson(const Survey& survey, int schema)
{
    const Record* builtIn = findBuiltInInput(survey, schema);
    RenderedInputs rendered{builtIn ? escapeJsonString(builtIn->inputId) : nullptr};

    const Record* previous = nullptr;
    for (const Record& record : survey.records) {
        // Inputs that share an id appear once, through the first of them, and with the code
        // "identity_ambiguous".
        if (previous && previous->inputId == record.inputId)
            continue;
        previous = &record;

        const std::string code = availabilityCode(survey, record, schema);
        JsonObjectText input;
        input.add("input_id", escapeJsonString(record.inputId))
            .add("display_name", escapeJsonString(record.displayName))
            .add("kind", &record == builtIn ? "camera_builtin" : "external")
            .add("available", code == "available")
            .add("availability_code", code)
            .add("native_format", writeAudioFormatJson(record, record.format.channels, record.sampleFormat, schema));
        if (schema == 2)
            input.add("capture_format", writeAudioFormatJson(record, record.captureChannels(), "pcm_f32", schema));
        rendered.inputs.add(input);
    }
    return rendered;
}

/// From the richer schema whichever was asked for, so that the two share their revisions.
std::string signatureOf(const Survey& survey)
{
    const RenderedInputs rendered = writeAudioInventoryInputsJson(survey, 2);
    JsonArrayText signature;
    signature.add(rendered.builtInInputId).add(rendered.inputs);
    // Container ids are not shown in the document, but a change in one still raises the revision.
    // Those of skipped repeats count too.
    for (const Record& record : survey.records)
        signature.add(record.containerId);
    return signature.text();
}

std::string writeAudioInventoryJson(const std::string& cameraId, const Survey& survey, int schema)
{
    static Immortal<AudioInventoryRevisionRegistry> registry;
    const RenderedInputs rendered = writeAudioInventoryInputsJson(survey, schema);
    return JsonObjectText()
        .add("schema", schema)
        .add("camera_id", escapeJsonString(cameraId))
        .add("inventory_revision", std::to_string(registry->revisionFor(cameraId, signatureOf(survey))))
        .add("camera_builtin_input_id", rendered.builtInInputId)
        .add("inputs", rendered.inputs)
        .text();
}

} // namespace

std::string queryAudioInputInventory(const std::string& cameraId, int schema)
{
    if (schema != 1 && schema != 2)
        throw std::invalid_argument("unsupported_schema");

    // The task refers to cameraId and is itself passed by reference, which holds because join()
    // returns only when the worker is done. An exception in the worker is stored in the task and
    // thrown again by get() below.
    std::packaged_task<Survey()> survey([&] { return audioInputInventoryWorker(cameraId); });
    threads()->start("audio-inventory", std::ref(survey)).join();
    return writeAudioInventoryJson(cameraId, survey.get_future().get(), schema);
}

} // namespace rerovo_vuz::recording
