/*
 * Gives the app models run by ONNX Runtime, opening the runtime's shared library on first use
 * rather than linking it; a build without the C API header gets stubs that always report
 * unavailable. `shared()` hands out one runtime, whose `open()` runs once under `call_once` and
 * fills either the global `ort`/`ortEnv` pair or `reason_`. `load()` needs that open to have
 * succeeded, creates a session, and checks for the named output. It then wraps the session in an
 * `OnnxModel`. Its `run()` feeds a 1×count float tensor in and copies a float or double tensor
 * out.
 */
#include "VivirovVizivurad/Core/NeuralEngine/OnnxModelRuntime.h"

#ifdef VIVIROV_HAVE_ONNXRUNTIME
#include <dlfcn.h>
#include <onnxruntime_c_api.h>

#include <vector>
#endif

namespace vivirov {

// The instance is allocated once and never deleted, so the reference stays valid until the process
// exits.
OnnxModelRuntime& OnnxModelRuntime::shared() {
    static OnnxModelRuntime* runtime = new OnnxModelRuntime();
    return *runtime;
}

// The first call triggers `open()`; later calls return its stored outcome.
bool OnnxModelRuntime::isAvailable() const { return open(); }

std::string OnnxModelRuntime::unavailableReason() const {
    // Calls `open()` first so `reason_` is filled before it is read; it stays empty when opening
    // succeeded.
    open();
    return reason_;
}

#ifndef VIVIROV_HAVE_ONNXRUNTIME

bool OnnxModelRuntime::isBuiltIn() { return false; }

bool OnnxModelRuntime::open() const {
    std::call_once(opened_, [this] { reason_ = "no model runtime: built without ONNX Runtime"; });
    return false;
}

std::shared_ptr<NeuralModel> OnnxModelRuntime::load(const std::string&, const std::string&, const std::string&,
                                                    std::string& error) {
    // The error is the fixed build-time reason set by `open()`.
    error = unavailableReason();
    return nullptr;
}

#else

bool OnnxModelRuntime::isBuiltIn() { return true; }

namespace {

// The library's function table and the one environment every session shares;
// both live for the rest of the process once opened.
const OrtApi* ort = nullptr;
OrtEnv* ortEnv = nullptr;

// Takes ownership of `status`; true when it reports success, otherwise its
// message goes to `error`.
bool succeeded(OrtStatus* status, std::string& error) {
    // In the C API a null status means success.
    if (!status) return true;
    error = ort->GetErrorMessage(status);
    ort->ReleaseStatus(status);
    return false;
}

class OnnxModel final : public NeuralModel {
public:
    // Takes ownership of `session`, which the destructor releases.
    OnnxModel(OrtSession* session, std::string inputName, std::string outputName, bool hasOutput)
        : session_(session), inputName_(std::move(inputName)), outputName_(std::move(outputName)),
          hasOutput_(hasOutput) {}
    ~OnnxModel() override { ort->ReleaseSession(session_); }

    NeuralModelResult run(const float* input, size_t count) override {
        NeuralModelResult result;
        // `hasOutput_` is false when `load` found no output of that name; the runtime is then
        // never called.
        if (!hasOutput_) {
            result.status = NeuralModelResult::Status::missingOutput;
            return result;
        }
        OrtMemoryInfo* memory = nullptr;
        // On failure the status keeps its default and only `error` is filled.
        if (!succeeded(ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory), result.error))
            return result;
        // The runtime only reads the input; its API takes a mutable pointer.
        std::vector<float> data(input, input + count);
        // For count 4 the shape is {1, 4}: one batch row of four floats, 16 bytes of tensor data.
        const int64_t shape[2] = {1, int64_t(count)};
        OrtValue* inputValue = nullptr;
        OrtValue* outputValue = nullptr;
        // The tensor uses `data`'s buffer in place, so `data` must outlive `inputValue`; it does,
        // because the value is released before `data` goes out of scope.
        bool ok = succeeded(ort->CreateTensorWithDataAsOrtValue(memory, data.data(), data.size() * sizeof(float),
                                                                shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                                                &inputValue),
                            result.error);
        const char* inputNames[] = {inputName_.c_str()};
        const char* outputNames[] = {outputName_.c_str()};
        // `Run` is attempted only when the tensor was made; the same `ok` carries each step's
        // outcome.
        if (ok)
            ok = succeeded(ort->Run(session_, nullptr, inputNames, &inputValue, 1, outputNames, 1, &outputValue),
                           result.error);
        if (ok) readOutput(outputValue, result);
        // A step that failed leaves its value null, hence the checks; the memory info is released
        // on every path.
        if (outputValue) ort->ReleaseValue(outputValue);
        if (inputValue) ort->ReleaseValue(inputValue);
        ort->ReleaseMemoryInfo(memory);
        return result;
    }

private:
    // Sets `ok` only for a float or double tensor; a non-tensor or another element type gives
    // `missingOutput`. An API failure fills `error` and leaves the status as it was.
    static void readOutput(OrtValue* value, NeuralModelResult& result) {
        int isTensor = 0;
        if (!succeeded(ort->IsTensor(value, &isTensor), result.error)) return;
        OrtTensorTypeAndShapeInfo* info = nullptr;
        // Only a non-tensor marks `missingOutput`; a failed shape query just returns with `error`
        // set.
        if (!isTensor || !succeeded(ort->GetTensorTypeAndShape(value, &info), result.error)) {
            if (!isTensor) result.status = NeuralModelResult::Status::missingOutput;
            return;
        }
        ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        size_t count = 0;
        bool ok = succeeded(ort->GetTensorElementType(info, &type), result.error) &&
                  succeeded(ort->GetTensorShapeElementCount(info, &count), result.error);
        // Released before checking `ok`, so the shape info is freed whether or not either query
        // succeeded.
        ort->ReleaseTensorTypeAndShapeInfo(info);
        if (!ok) return;
        void* data = nullptr;
        // With zero elements no data pointer is fetched; assigning the empty range then gives
        // empty values and status `ok`.
        if (count > 0 && !succeeded(ort->GetTensorMutableData(value, &data), result.error)) return;
        if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            const float* floats = static_cast<const float*>(data);
            result.values.assign(floats, floats + count);
        } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE) {
            const double* doubles = static_cast<const double*>(data);
            // Each double is converted to the element type of `values`.
            result.values.assign(doubles, doubles + count);
        } else {
            result.status = NeuralModelResult::Status::missingOutput;
            return;
        }
        result.status = NeuralModelResult::Status::ok;
    }

    OrtSession* session_;
    std::string inputName_;
    std::string outputName_;
    bool hasOutput_;
};

// Whether the session has an output called `name`.
bool hasOutputNamed(OrtSession* session, const std::string& name, std::string& error) {
    OrtAllocator* allocator = nullptr;
    size_t count = 0;
    if (!succeeded(ort->GetAllocatorWithDefaultOptions(&allocator), error) ||
        !succeeded(ort->SessionGetOutputCount(session, &count), error))
        return false;
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        char* outputName = nullptr;
        if (!succeeded(ort->SessionGetOutputName(session, i, allocator, &outputName), error)) return false;
        found = name == outputName;
        std::string ignored;
        succeeded(ort->AllocatorFree(allocator, outputName), ignored);
    }
    return found;
}

} // namespace

bool OnnxModelRuntime::open() const {
    std::call_once(opened_, [this] {
        // The library fetched beside the sources, else one the loader finds.
        void* library = dlopen(VIVIROV_ONNXRUNTIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) library = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // `dlerror` describes only the last failed `dlopen`, the fallback name.
            const char* why = dlerror();
            reason_ = std::string("ONNX Runtime library not found: ") + (why ? why : "unknown error");
            return;
        }
        using GetApiBase = const OrtApiBase* (*)();
        // `OrtGetApiBase` is the library's single exported entry; `GetApi` returns null when the
        // library predates the API version compiled against.
        auto getApiBase = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
        const OrtApiBase* base = getApiBase ? getApiBase() : nullptr;
        const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
        if (!api) {
            // The library's version string is included when the base was found.
            reason_ = std::string("ONNX Runtime library ") + (base ? base->GetVersionString() : "") +
                      " lacks API version " + std::to_string(ORT_API_VERSION);
            return;
        }
        // `ort` is set before `CreateEnv` because `succeeded` reads it.
        ort = api;
        std::string error;
        // The environment logs only errors. On failure `ortEnv` stays null, so every later
        // `open()` returns false while `ort` remains set.
        if (!succeeded(ort->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "vivirov", &ortEnv), error)) {
            reason_ = "ONNX Runtime environment failed: " + error;
            ortEnv = nullptr;
        }
    });
    return ortEnv != nullptr;
}

std::shared_ptr<NeuralModel> OnnxModelRuntime::load(const std::string& path, const std::string& inputName,
                                                    const std::string& outputName, std::string& error) {
    // The stored reason becomes the load error.
    if (!open()) {
        error = reason_;
        return nullptr;
    }
    OrtSessionOptions* options = nullptr;
    if (!succeeded(ort->CreateSessionOptions(&options), error)) return nullptr;
    OrtSession* session = nullptr;
    bool ok = succeeded(ort->CreateSession(ortEnv, path.c_str(), options, &session), error);
    // Options are released whether or not the session was created.
    ort->ReleaseSessionOptions(options);
    if (!ok) return nullptr;
    // Cleared so that only a failure inside `hasOutputNamed` leaves text here; a missing output
    // leaves it empty.
    error.clear();
    bool hasOutput = hasOutputNamed(session, outputName, error);
    if (!error.empty()) {
        ort->ReleaseSession(session);
        return nullptr;
    }
    // A model whose output name is missing is still returned; its `run` reports `missingOutput`.
    return std::make_shared<OnnxModel>(session, inputName, outputName, hasOutput);
}

#endif

} // namespace vivirov
