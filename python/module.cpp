// The Python module objectsplit: the pass of objectsplit-batch on numpy
// arrays. A thin front end: each call converts its arguments, calls the
// pass's own functions and converts what they give back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

#include "pytypes.hpp"

namespace py = pybind11;

namespace {

// One text for both ways memory can run out that the module's exception translator knows:
// std::bad_alloc and OpenCV's StsNoMem.
const char* const kOutOfMemory = "out of memory: the pass could not get the memory it needs";

// --- Frames in, images out ------------------------------------------------

struct DepthType {
    // The kind alone does not settle a type: 'i' with 2 bytes is int16 and with 4 bytes int32, so
    // a row matches on kind and size together.
    char kind;  // numpy's dtype.kind
    size_t size;
    int depth;
};
// Every element type the tool reads frames in, by numpy's name for it.
const DepthType kDepthTypes[] = {
    {'u', 1, CV_8U},  {'i', 1, CV_8S},  {'u', 2, CV_16U}, {'i', 2, CV_16S},
    {'i', 4, CV_32S}, {'f', 2, CV_16F}, {'f', 4, CV_32F}, {'f', 8, CV_64F},
};
// Written out by hand for the error message, so a row added to kDepthTypes needs its name added
// here too.
const char* const kDepthNames = "uint8, int8, uint16, int16, int32, float16, float32, float64";

// Gives -1 for a dtype without a row, such as bool (kind 'b') or uint32 ('u' with 4 bytes). Byte
// order plays no part in the match: a big-endian uint16 is found as CV_16U, and matFromArray swaps
// its bytes afterwards.
int depthOf(const py::dtype& dtype) {
    for (const DepthType& type : kDepthTypes) {
        if (dtype.kind() == type.kind && static_cast<size_t>(dtype.itemsize()) == type.size) {
            return type.depth;
        }
    }
    return -1;
}

// The bare class name, such as "list" for a list, for the messages that say what was given instead
// of the needed type.
std::string typeName(const py::handle& object) {
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// The shape as Python prints a tuple, for example "(480, 640, 3)".
std::string shapeText(const py::array& array) {
    return py::str(array.attr("shape"));
}

// A copy of the array as a cv::Mat of its element type and channel count, as
// a reader gives a frame: (rows, columns) is grey, (rows, columns, channels)
// any count. what names the argument in messages.
cv::Mat matFromArray(const py::handle& object, const std::string& what) {
    // The test is for an array as it stands, with no conversion tried, so a nested list of numbers
    // raises TypeError here.
    if (!py::isinstance<py::array>(object)) {
        throw py::type_error(what + ": a numpy array is needed, not " + typeName(object));
    }
    const py::array array = py::reinterpret_borrow<py::array>(object);
    const int depth = depthOf(array.dtype());
    if (depth < 0) {
        throw py::type_error(what + ": dtype " + std::string(py::str(array.dtype())) +
                             " has no image type (" + kDepthNames + ")");
    }
    // This has to come before the sizes are read: shape(1) does not exist for an array of one
    // dimension, nor shape(0) for one of none.
    if (array.ndim() != 2 && array.ndim() != 3) {
        throw py::value_error(what + ": " + std::to_string(array.ndim()) +
                              (array.ndim() == 1 ? " dimension" : " dimensions") + ", shape " +
                              shapeText(array) +
                              "; an image has 2 (rows, columns) or 3 (rows, columns, channels)");
    }
    const py::ssize_t rows = array.shape(0);
    const py::ssize_t cols = array.shape(1);
    const py::ssize_t channels = array.ndim() == 3 ? array.shape(2) : 1;
    if (rows == 0 || cols == 0 || channels == 0) {
        throw py::value_error(what + ": empty, shape " + shapeText(array));
    }
    // numpy's sizes are wider than the int a cv::Mat counts in. With this test and the one for
    // channels passed, the casts to int below lose nothing.
    if (rows > INT_MAX || cols > INT_MAX) {
        throw py::value_error(what + ": shape " + shapeText(array) + " too large (at most " +
                              std::to_string(INT_MAX) + " rows and columns)");
    }
    // CV_MAKETYPE packs the channel count into a few bits of the type number, and a count above
    // CV_CN_MAX does not fit in them.
    if (channels > CV_CN_MAX) {
        throw py::value_error(what + ": shape " + shapeText(array) + " too large (at most " +
                              std::to_string(CV_CN_MAX) + " channels)");
    }
    // One contiguous block in the machine's byte order, copied only where the
    // array is not one already (a strided view, a crop, a byte-swapped type).
    const py::array contiguous = py::module_::import("numpy").attr("ascontiguousarray")(
        array, py::arg("dtype") = array.dtype().attr("newbyteorder")("="));
    // No step is passed, so OpenCV takes the rows as lying directly one after another, which holds
    // because the array was made contiguous. The const_cast is there because the constructor takes
    // a plain void pointer; nothing is written through this header.
    const cv::Mat view(static_cast<int>(rows), static_cast<int>(cols),
                       CV_MAKETYPE(depth, static_cast<int>(channels)),
                       const_cast<void*>(contiguous.data()));
    // The header only borrows numpy's memory, which may go when contiguous is destroyed at the
    // return. The clone outlives it, and it also lets a caller release the GIL while other threads
    // change the original array.
    return view.clone();
}

// Gives the numpy type for a result's depth. Depths outside the three cases are labelled float64,
// so arrayFromMat is meant for images of 8-bit or 16-bit unsigned, float or double elements; a new
// depth needs a case of its own here.
py::dtype dtypeOf(int depth) {
    switch (depth) {
        case CV_8U:
            return py::dtype::of<uint8_t>();
        case CV_16U:
            return py::dtype::of<uint16_t>();
        case CV_32F:
            return py::dtype::of<float>();
        default:
            return py::dtype::of<double>();
    }
}

// A numpy array that owns mat's pixels: mat must hold them alone (a clone).
py::array arrayFromMat(cv::Mat&& mat) {
    // The Mat header moves to the heap, which leaves the pixels where they are and gives them an
    // owner that can outlive this call.
    auto* owner = new cv::Mat(std::move(mat));
    // The capsule becomes the array's base object. numpy holds a reference to it, as do views made
    // of the array, and when the last one goes the deleter frees the Mat and its pixels with it.
    const py::capsule base(owner, [](void* p) { delete static_cast<cv::Mat*>(p); });
    std::vector<py::ssize_t> shape = {owner->rows, owner->cols};
    // Strides are in bytes: from row to row, then from pixel to pixel. A continuous uint8 image
    // 640 pixels wide with 3 channels has step 1920, elemSize 3 and elemSize1 1, so it becomes
    // shape (rows, 640, 3) with strides (1920, 3, 1).
    std::vector<py::ssize_t> strides = {static_cast<py::ssize_t>(owner->step[0]),
                                        static_cast<py::ssize_t>(owner->elemSize())};
    // A one-channel image stays two-dimensional, (rows, columns), instead of getting a last axis
    // of length 1.
    if (owner->channels() > 1) {
        shape.push_back(owner->channels());
        strides.push_back(static_cast<py::ssize_t>(owner->elemSize1()));
    }
    // Because a base is given, numpy refers to the pixels in place; without one pybind11 would
    // have the data copied.
    return py::array(dtypeOf(owner->depth()), shape, strides, owner->data, base);
}

// A path given as a str or an os.PathLike.
bool isPath(const py::handle& object) {
    // bytes do not count as a path here; bytesOf accepts them as well, for the functions that take
    // file names byte by byte.
    return py::isinstance<py::str>(object) || py::hasattr(object, "__fspath__");
}

// os.fspath returns a str unchanged and asks any other object for its path through __fspath__. The
// argument what names the parameter in the message.
std::string pathText(const py::object& object, const std::string& what) {
    if (!isPath(object)) {
        throw py::type_error(what + ": a path is needed, not " + typeName(object));
    }
    return py::str(py::module_::import("os").attr("fspath")(object));
}

// --- The settings ---------------------------------------------------------

// A setting's value as a settings file writes it: Python's bool, int and
// float, and numpy's scalars of those kinds as their Python twins.
std::string settingText(const std::string& key, const py::handle& handle) {
    const py::object value = py::reinterpret_borrow<py::object>(handle);
    const py::module_ numpy = py::module_::import("numpy");
    // Booleans are tested first because Python's bool is a subclass of int: True would otherwise
    // be taken by the integer branch. numpy's bool is a type of its own and needs its own test.
    if (py::isinstance<py::bool_>(value) || py::isinstance(value, numpy.attr("bool_"))) {
        return py::bool_(value).cast<bool>() ? "true" : "false";
    }
    if (py::isinstance<py::int_>(value) || py::isinstance(value, numpy.attr("integer"))) {
        // Gives the decimal digits, whatever the size of the integer; Python's int has no upper
        // limit, so no value is cut off on the way to text.
        return py::str(py::int_(value));
    }
    if (py::isinstance<py::float_>(value) || py::isinstance(value, numpy.attr("floating"))) {
        // Python prints a float with as many digits as it takes to read the same double back. A
        // numpy float32 is widened first, so float32(0.1) is written as 0.10000000149011612.
        return py::str(py::float_(value));
    }
    throw py::type_error("settings: " + key + ": a number or a boolean, not " + typeName(value));
}

// A method's or submethod's name: a str alone (bytes are refused).
std::string nameText(const py::object& object, const char* what) {
    if (!py::isinstance<py::str>(object)) {
        throw py::type_error(std::string(what) + ": a str is needed, not " + typeName(object));
    }
    return object.cast<std::string>();
}

// The library waits for its calls running in other threads before it resizes
// its pool, and they for it; with the GIL released, as they release it.
void threadsSet(int n) {
    // Both ends are allowed: 0 and kMaxThreads pass, -1 and kMaxThreads + 1 raise ValueError
    // before the library is called.
    if (n < 0 || n > objectsplit::kMaxThreads) {
        throw py::value_error("set_threads: " + std::to_string(n) +
                              " threads; a whole number from 0 to " +
                              std::to_string(objectsplit::kMaxThreads));
    }
    const py::gil_scoped_release release;
    objectsplit::setThreads(n);
}

// The object behind self, or TypeError where __init__ never built it
// (an object of Type.__new__ alone).
template <typename T>
T& built(const py::handle& self, const char* type, const char* maker) {
    // A pybind11 object exists from __new__ on, but its C++ value and holder only come with
    // __init__. The holder flag tells the two states apart. It is read after isinstance has
    // confirmed the type, since the cast to pybind11's instance struct means nothing for another
    // kind of object.
    auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    if (!py::isinstance<T>(self) || !instance->get_value_and_holder().holder_constructed()) {
        throw py::type_error(std::string(type) + " object not built: make it with " + maker +
                             "(...), not " + type + ".__new__");
    }
    // The reference points into the object that self keeps alive, so it must not be kept longer
    // than self.
    return self.cast<T&>();
}

// The pass's settings from None (the defaults), a dict of keys or the path of
// a settings file; a bad key or value raises ValueError with the batch
// program's message.
objectsplit::Settings settingsFrom(const py::object& settings) {
    // Starting from the defaults means that a dict or a file needs to name just the settings it
    // changes.
    objectsplit::Settings pass = objectsplit::defaultSettings();
    // None has nothing to apply, but its defaults still go through settingsCheck below like the
    // other forms.
    if (settings.is_none()) {
    } else if (py::isinstance<py::dict>(settings)) {
        for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(settings)) {
            if (!py::isinstance<py::str>(key)) {
                throw py::type_error("settings: the keys are names, not " + typeName(key));
            }
            const std::string name = key.cast<std::string>();
            // Values go in as text, the form they have in a settings file, so settingSet does the
            // parsing for a dict as well. An exception part way through leaves nothing behind,
            // because pass is local to this call.
            objectsplit::settingSet(pass, name, settingText(name, value));
        }
    } else if (isPath(settings)) {
        objectsplit::settingsReadOver(pass, pathText(settings, "settings"));
    } else {
        throw py::type_error("settings: a dict of settings or a settings file's path, not " +
                             typeName(settings));
    }
    // The check comes once all values are in, so it sees the final combination and the order of a
    // dict's keys cannot matter to it.
    objectsplit::settingsCheck(pass);
    return pass;
}

// A setting's typed value as Python's int, float or bool.
py::object settingObject(const objectsplit::SettingValue& value) {
    // A variant knows exactly which type it holds, so the order of these tests is free, unlike in
    // settingText, where a Python bool also counts as an int.
    if (const int* whole = std::get_if<int>(&value)) {
        return py::int_(*whole);
    }
    if (const double* real = std::get_if<double>(&value)) {
        return py::float_(*real);
    }
    // With int and double ruled out, bool is what is left. A further alternative in SettingValue
    // would make std::get throw here until it got a branch of its own.
    return py::bool_(std::get<bool>(value));
}

// The dict is new on each call and keeps the order of settings.list, since Python dicts keep
// insertion order. Changing it in Python does not reach the Settings it came from.
SettingsDict settingsDict(const objectsplit::Settings& settings) {
    py::dict dict;
    for (const objectsplit::Setting& info : settings.list) {
        dict[py::str(info.key)] = settingObject(info.typed);
    }
    return SettingsDict(std::move(dict));
}

// --- One run's state --------------------------------------------------------

struct Pass {
    // The atomic member makes this struct impossible to copy or move, so the finished library pass
    // is moved into it and the whole is handled through a unique_ptr.
    explicit Pass(objectsplit::Pass&& made) : pass(std::move(made)) {}
    objectsplit::Pass pass;
    // True while one call uses the pass. The GIL cannot stand in for it, because the calls release
    // the GIL while they compute and a second thread can then enter the module.
    std::atomic<bool> busy{false};
};

// Marks a Pass in use for one call; a second thread at the same time raises.
struct PassUse {
    explicit PassUse(Pass& pass, const char* call) : pass(pass) {
        // exchange sets the flag and returns the old value in one step, so of two threads arriving
        // together exactly one sees false and goes on. The other throws from the constructor; its
        // destructor then does not run, which leaves the flag set for the thread that owns it.
        if (pass.busy.exchange(true)) {
            throw std::runtime_error(std::string(call) +
                                     ": this Pass is in use by another thread; give each "
                                     "thread a Pass of its own");
        }
    }
    // Runs on every way out of the call, exceptions included, so a frame that fails does not leave
    // the Pass locked.
    ~PassUse() { pass.busy = false; }
    // A copy would clear the flag a second time, possibly while another thread has already taken
    // it.
    PassUse(const PassUse&) = delete;
    PassUse& operator=(const PassUse&) = delete;
    // Only a reference: the Pass has to outlive the guard. In the calls here the Python object
    // self keeps it alive.
    Pass& pass;
};

std::unique_ptr<Pass> passMake(const StrArg& methodName, const StrArg& submethodName,
                               const SettingsArg& settings) {
    const std::string method = nameText(methodName, "method");
    const std::string submethod = nameText(submethodName, "submethod");
    // Names are checked before the settings are read, so with both wrong the error is about the
    // method or submethod, and no settings file is opened.
    objectsplit::methodCheck(method, submethod);
    const objectsplit::Settings passSettings = settingsFrom(settings);
    // The pass starts the pool, which set_threads may be resizing.
    const py::gil_scoped_release release;
    // By now the names and settings are C++ values, so no Python object is touched while the GIL
    // is released. The guard ends after the result is built, and pybind11 gets the pointer with
    // the GIL held again.
    return std::make_unique<Pass>(objectsplit::Pass(method, submethod, passSettings));
}

// The images of a pass by the names of the files objectsplit-batch stores
// them under, every name in every result: None for an image the pass did not
// make, and "thresh" NaN where Otsu's threshold was not taken.
ImagesDict imagesDict(objectsplit::Images&& images) {
    py::dict dict;
    // The pairs are taken apart as they come: each Mat is moved into its array, so its pixels are
    // handed over and not copied. That fits arrayFromMat's need for an image nobody else writes
    // to.
    for (auto& [name, mat] : objectsplit::namedImages(images)) {
        // Both branches are turned into py::object because the conditional operator needs one
        // common type for None and an array.
        dict[py::str(name)] = mat.empty() ? py::object(py::none()) : arrayFromMat(std::move(mat));
    }
    // A plain float in every result, NaN included, so Python code tests it with math.isnan and not
    // against None.
    dict["thresh"] = py::float_(images.thresh);
    // The mask has no None case, unlike the named images above: a pass is expected to give one for
    // each frame it processes.
    dict["mask"] = arrayFromMat(std::move(images.mask));
    return ImagesDict(std::move(dict));
}

// Checks the object, claims the Pass, copies the frame in, computes without the GIL and converts
// the images with it. The steps before the computation can each raise, and the pass has then not
// seen the frame.
ImagesDict passProcess(const PassSelf& self, const ArrayArg& frame) {
    Pass& pass = built<Pass>(self, "Pass", "Pass");
    // Claimed before the frame is converted and held until the result dict is built, so a second
    // thread is turned away for the whole call.
    const PassUse use(pass, "Pass.process");
    // The pass works on this copy, so Python code in another thread may overwrite the array while
    // the GIL is released.
    const cv::Mat decoded = matFromArray(frame, "frame");
    objectsplit::Images images;
    {
        const py::gil_scoped_release release;
        // images is declared outside the block because its conversion to numpy arrays needs the
        // GIL, which is back once the block ends. An exception from process also takes the GIL
        // back on its way out, before pybind11 translates it.
        images = pass.pass.process(decoded);
    }
    return imagesDict(std::move(images));
}

// --- Reading an input as objectsplit-batch reads it -----------------------

struct Frames {
    // Its busy flag guards the input as well: reading, counting and closing all claim this one
    // Pass. Members are destroyed in reverse order, so the input goes before the pass.
    std::unique_ptr<Pass> pass;
    std::unique_ptr<objectsplit::Frames> input;  // null once closed and not in use
    // Atomic because close() may set it from one thread while another is reading a frame without
    // the GIL.
    std::atomic<bool> closed{false};
};

// The input of frames(): a path, URL or pipeline, or a camera by index; exactly one.
std::unique_ptr<objectsplit::Frames> framesInput(const py::object& source, const py::object& camera,
                                                 double timeout) {
    // The two are equal when both are None or neither is, the two cases in which it is unclear
    // what to open.
    if (source.is_none() == camera.is_none()) {
        throw py::type_error("frames: give either path or camera");
    }
    const std::optional<std::string> path =
        source.is_none() ? std::nullopt : std::optional<std::string>(pathText(source, "path"));
    // bool needs its own test since Python counts it as an int; camera=True would otherwise mean
    // the camera of index 1.
    if (!camera.is_none() &&
        (!py::isinstance<py::int_>(camera) || py::isinstance<py::bool_>(camera))) {
        throw py::type_error("camera: an int, not " + typeName(camera));
    }
    // For a path the 0 is just a filler and is not read below. An int too large for C++ fails in
    // the cast, before anything is opened.
    const int index = camera.is_none() ? 0 : camera.cast<int>();
    std::unique_ptr<objectsplit::Frames> input;
    // A failure leaves the block as text and is raised once the GIL is held again. The empty
    // string stands for success.
    std::string error;
    {
        const py::gil_scoped_release release;
        try {
            // Opening a live source can take up to the timeout, which is why it runs without the
            // GIL: other Python threads go on meanwhile.
            input = path ? std::make_unique<objectsplit::Frames>(*path, timeout)
                         : std::make_unique<objectsplit::Frames>(
                               objectsplit::Frames::camera(index, timeout));
        } catch (const std::exception& e) {
            // A timeout not above 0, or an input that cannot be opened.
            error = e.what();
        }
    }
    if (!error.empty()) {
        throw py::value_error(error);
    }
    return input;
}

std::unique_ptr<Frames> framesOpen(const PathOrNoneArg& source, const StrArg& method,
                                   const StrArg& submethod, const SettingsArg& settings,
                                   const CameraArg& camera, double timeout) {
    auto frames = std::make_unique<Frames>();
    // The pass is made before the input is opened, so a wrong method, submethod or setting raises
    // without touching the file or camera. If the opening fails afterwards, the unique_ptr frees
    // the pass.
    frames->pass = passMake(method, submethod, settings);
    frames->input = framesInput(source, camera, timeout);
    return frames;
}

// ValueError once closed, as a closed file raises.
void framesCheckOpen(const Frames& frames, const char* call) {
    // Calls that go on to use the input make this check while they hold the Pass. A close() from
    // another thread then cannot reset the input between the check and the use, because it needs
    // the same flag to do so.
    if (frames.closed) {
        throw py::value_error(std::string(call) + ": the Frames is closed");
    }
}

// Closes the input; again, nothing. A read
// running in another thread gives its frame, and the input closes as it ends.
// The input is released with the GIL held, as the Frames' own end does, so no
// call of another thread comes between.
void framesClose(const FramesSelf& self) {
    Frames& frames = built<Frames>(self, "Frames", "frames");
    // Set before the busy flag is tried. If a read has the Pass, it looks at closed when it comes
    // back from its work and does the closing that this call leaves to it.
    frames.closed = true;
    // A false from exchange means that no call is using the input, and this one now holds the flag
    // for the reset. A true means a call is running, and the input stays in place for it. On a
    // second close() the pointer is already null and reset does nothing.
    if (!frames.pass->busy.exchange(true)) {
        frames.input.reset();
        frames.pass->busy = false;
    }
}

// The frames the input holds, where it knows them; a live source, or a video
// whose decoder gives no count, raises TypeError as an iterator does.
int framesLength(const FramesSelf& self) {
    Frames& frames = built<Frames>(self, "Frames", "frames");
    // Even a question about the length claims the Pass, since a read in another thread may be
    // changing the input without the GIL. During such a read len() raises RuntimeError instead of
    // waiting.
    const PassUse use(*frames.pass, "len");
    framesCheckOpen(frames, "len");
    const int count = frames.input->count();
    // Zero and negative counts both stand for an unknown length. TypeError matters to Python
    // itself: list(frames) asks for a length as a hint, ignores a TypeError and goes on iterating,
    // whereas another exception would end it.
    if (count <= 0) {
        throw py::type_error(
            "len: the Frames has no known length (a live source, or a video whose decoder "
            "gives no count)");
    }
    return count;
}

// Reads one frame, runs the pass on it and returns the pair for the iterator. Results leave the
// block without the GIL in three variables: error for a failure, read for whether there was a
// frame, and images for what the pass made.
FrameItem framesNext(const FramesSelf& self) {
    Frames& frames = built<Frames>(self, "Frames", "frames");
    const PassUse use(*frames.pass, "frames");
    framesCheckOpen(frames, "frames");
    bool read = false;
    objectsplit::Images images;
    std::string error;
    {
        const py::gil_scoped_release release;
        try {
            cv::Mat frame;
            read = frames.input->read(frame);
            // At the end of the input there is no frame, so the pass is left as it was after the
            // last one.
            if (read) {
                images = frames.pass->pass.process(frame);
            }
        } catch (const std::runtime_error& e) {
            // Covers failures of both the reading and the pass. cv::Exception and std::bad_alloc
            // are not runtime errors in C++'s hierarchy, so they go past this handler to the
            // module's exception translator.
            error = e.what();
        }
    }
    // Has to be read before the reset below, after which there is no input to ask.
    const int number = frames.input->number();
    // Completes a close() that found the Pass busy. It stands before the raises below, so the
    // input is released also when this read failed or came to the end.
    if (frames.closed) {
        frames.input.reset();  // closed while this read ran
    }
    if (!error.empty()) {
        throw py::value_error(error);
    }
    // The order matters: a failed read leaves read false too, and tested first it would look like
    // a normal end of the video.
    if (!read) {
        throw py::stop_iteration();
    }
    // The frame just read is still returned when close() came in the meantime; the next call finds
    // the Frames closed and raises ValueError.
    return FrameItem(py::make_tuple(number, imagesDict(std::move(images))));
}

// --- Scoring --------------------------------------------------------------

// A mask as the scoring takes it: one channel of 8 bits.
cv::Mat maskFromArray(const py::handle& object, int n) {
    // n counts frames from 1 while the message uses the Python index, so frame 1 is reported as
    // masks[0].
    const std::string what = "masks[" + std::to_string(n - 1) + "]";
    cv::Mat mask = matFromArray(object, what);
    // A shape of (rows, columns, 1) also arrives as CV_8UC1 and is taken like (rows, columns). A
    // bool array does not get this far: matFromArray has no image type for it.
    if (mask.type() != CV_8UC1) {
        throw py::type_error(what + ": a mask is uint8 with one channel");
    }
    return mask;
}

// Walks the masks once and converts them one at a time, so an iterator that makes masks as it goes
// need not hold them all in memory.
objectsplit::Score masksScore(const std::string& folder, const py::object& masks) {
    objectsplit::Scorer scorer(folder);
    int n = 0;
    for (const py::handle& object : masks) {
        ++n;
        // Checked as each mask arrives, so an endless iterator stops at the first one beyond the
        // folder's frames.
        if (n > scorer.frames()) {
            throw py::value_error("masks: more than the " + std::to_string(scorer.frames()) +
                                  " frames of " + folder);
        }
        // Masks outside the scored range are counted to keep the numbering but are not converted
        // or checked. With first 3 and last 5, masks[0] and masks[1] could be None, while masks[2]
        // to masks[4] must be real masks.
        if (n >= scorer.first() && n <= scorer.last()) {
            scorer.add(n, maskFromArray(object, n));
        }
    }
    // Masks after the last scored frame may be left out. With a last frame of 5, five masks are
    // enough and four raise ValueError.
    if (n < scorer.last()) {
        throw py::value_error("masks: " + std::to_string(n) + " given, the scored frames of " +
                              folder + " run to frame " + std::to_string(scorer.last()));
    }
    return scorer.score();
}

ScoreDict scoreCompute(const PathArg& folderPath, const MasksArg& masks) {
    const std::string folder = pathText(folderPath, "folder");
    objectsplit::Score score;
    try {
        // A str or path object means a folder of mask files, which the library reads by itself;
        // other objects are walked as a sequence of arrays.
        score = isPath(masks) ? objectsplit::score(folder, pathText(masks, "masks"))
                              : masksScore(folder, masks);
    } catch (const py::builtin_exception&) {
        // pybind11's type_error and value_error derive from std::runtime_error. Without this
        // earlier handler the next one would catch them too, and the TypeError from maskFromArray
        // would reach Python as ValueError.
        throw;  // the module's own, raised as they are
    } catch (const std::runtime_error& e) {
        throw py::value_error(e.what());
    }
    py::dict result;
    result["tp"] = score.counts.tp;
    result["fp"] = score.counts.fp;
    result["fn"] = score.counts.fn;
    result["tn"] = score.counts.tn;
    result["shadow_errors"] = score.counts.shadowErrors;
    // The names and the figures share one index, so figureNames()[i] has to name figures[i].
    for (size_t i = 0; i < objectsplit::kFigureCount; ++i) {
        result[objectsplit::figureNames()[i]] =
            score.figures[i] ? py::object(py::float_(*score.figures[i])) : py::object(py::none());
    }
    return ScoreDict(std::move(result));
}

// --- Docstrings -------------------------------------------------------------

const char* const kModuleDoc =
    R"(The pass of objectsplit on numpy arrays.

The very pass of objectsplit-batch: every frame is scaled to the working size,
given a fine-grained saliency map, a mask of its salient pixels and a method's
segmentation. Frames are taken as cv2 gives them (BGR, any size) and every
image comes back as a numpy array of its own.

    import cv2, objectsplit
    p = objectsplit.Pass("optflow", "otsu", {"mask.blockSize": 51})
    video = cv2.VideoCapture("clip.mkv")
    ok, frame = video.read()
    while ok:
        images = p.process(frame)
        ok, frame = video.read()

The module uses the system's OpenCV, the same one Debian's cv2 loads; both can
be imported in either order.)";

const char* const kPassDoc =
    R"(Pass(method="none", submethod="adaptive", settings=None)

One run's state, as one run of objectsplit-batch holds it: the flow of
"optflow" needs the frame before, "framecnt" the masks of the frames before.

method     "optflow", "framecnt", "motionseg" or "none" (no method), as
           objectsplit-batch takes it; an unknown one raises ValueError
submethod  for "optflow": "otsu" or "adaptive"
settings   None (the defaults), a dict of settings keys and values
           ({"mask.blockSize": 51}) or the path of a settings file as
           objectsplit-batch --settings reads it; a bad key or value raises
           ValueError with the batch program's message

Settings values are int, float or bool, numpy's scalars of those kinds
included; a str raises TypeError. Two Pass objects share nothing. A Pass is
used by one thread at a time: a second thread calling process() on it while it
runs raises RuntimeError.)";

const char* const kProcessDoc =
    R"(Runs one pass on frame and returns its images by the names of the files
objectsplit-batch --images stores them under:

  "raw"            the frame at the working size, uint8 (rows, cols, 3)
  "map"            the saliency map, uint8 (rows, cols)
  "binary"         the salient mask as the method left it, 0 or 255
  "flowMagnitude"  "optflow", from the second frame: the 8-bit flow magnitude
  "flowResult"     "optflow", from the second frame: its thresholded mask
  "framecnt"       "framecnt": the pixels newly salient in the frame window
  "background"     a baseline's background image, where it has one
  "thresh"         "otsu", from the second frame: Otsu's threshold (float)
  "mask"           the method's own result at the frame's size, exactly as
                   objectsplit-batch writes binNNNNNN.png

Every result holds every key: an image the pass did not make is None (it has
no file), and "thresh" is NaN (math.isnan) where no threshold was taken.

frame is a numpy array as cv2 gives it: (rows, cols) grey or (rows, cols,
channels) with 3 channels BGR, 4 BGRA, any other count read by its first
channel; uint8, uint16 (scaled by 1/257), int8, int16, int32 (saturated) or
float16, float32, float64 (taken as 0 to 1). Views and crops are read as
their copies. Another dtype raises TypeError, another shape ValueError.

Every array returned owns its memory. The GIL is released while the pass
computes.)";

const char* const kFramesDoc =
    R"(Iterates over the frames of a video file, an image-sequence pattern
("frames/%04d.png") or a benchmark video folder (one holding input/), read as
objectsplit-batch reads them, and yields (number, images) for each: the frame
number from 1 and what Pass.process gives for it. path may also be a live
source: a URL ("http://...", "rtsp://..."), a GStreamer pipeline (a name
holding " ! ") or a video device ("/dev/video0"); camera=N reads the camera
of that index instead of a path. A live source has timeout seconds to open
and to give each frame. An input that cannot be opened or read, or a live
source silent for timeout seconds, raises ValueError with the batch
program's message. The Frames closes its input with close() or at the end of
a with block (with objectsplit.frames(path) as frames: ...); len() gives the
input's frames where they are known.)";

const char* const kFramesLenDoc =
    R"(The number of frames of the input, from its first, where it is known: a
benchmark folder's, an image sequence's, a video file's as its decoder counts
them. A live source, or a video whose decoder gives no count, has no length:
TypeError, as for an iterator. Closed, ValueError.)";

const char* const kFramesCloseDoc =
    R"(Closes the input; again, nothing. A read, len() or a with block after it
raises ValueError. A read running in another thread meanwhile gives its frame,
and the input closes as it ends.)";

const char* const kScoreDoc =
    R"(Scores masks against the ground truth of the benchmark video folder (one with
input/, groundtruth/, ROI.bmp and temporalROI.txt) by the code that writes
objectsplit-batch's stats.txt. masks is a sequence of uint8 arrays at the
input frames' size, frame 1 first (all the frames up to the last one scored),
or the path of a folder of binNNNNNN.png.

Returns the confusion matrix ("tp", "fp", "fn", "tn", "shadow_errors") and the
seven figures ("Recall", "Specificity", "FPR", "FNR", "PWC", "Precision",
"F-measure"), each None where its denominator is 0.)";

const char* const kDefaultSettingsDoc =
    R"(Every setting of the pass by its key ("mask.blockSize"), with its default
value as an int, a float or a bool.)";

const char* const kSettingsTextDoc =
    R"(The complete settings as a settings file that objectsplit-batch --settings
reads back to the same values; settings as Pass takes them.)";

const char* const kSetThreadsDoc =
    R"(Sizes the image library's thread pool, which the saliency map, the flow and
the adaptive thresholds run on: 0 runs them on the calling thread alone, up
to 1024; a count above the CPUs the process may run on
(len(os.sched_getaffinity(0))) is that many. The pool is the process's one,
shared with cv2: this is cv2.setNumThreads(n), and cv2.getNumThreads() reads
it. It waits for the passes, frames and scores running in other threads, and
those that start meanwhile wait for it, so it returns within about one pass's
time. The library runs one parallel region at a time per process; a region
that starts while another runs (say a second thread's Pass) runs on its own
thread alone.)";

const char* const kOverlayDrawDoc =
    R"(The frame (BGR or grey, any dtype a Pass reads) as a uint8 BGR array with
mask (uint8, 255 foreground) laid over it, as objectsplit-batch --overlay
draws it: each class of pixel half its colour and half the frame's grey
level, its edge in the colour itself. Without truth the mask is blue (#0072B2); with truth
(uint8 ground truth: 255 motion, 170 unknown) true positives are blue, false
positives vermillion (#D55E00), false negatives yellow (#F0E442), and pixels
not scored (170, or 0 in roi) at half brightness. ValueError for another size.)";

py::array overlayDraw(const ArrayArg& frame, const ArrayArg& mask, const ArrayOrNoneArg& truth,
                      const ArrayOrNoneArg& roi) {
    // These conversions stand outside the try because they already raise Python's own errors, each
    // naming its argument.
    const cv::Mat frameMat = matFromArray(frame, "frame");
    const cv::Mat maskMat = matFromArray(mask, "mask");
    // An empty Mat is how the library is told that there is no truth, and the same goes for roi on
    // the next line.
    const cv::Mat truthMat = truth.is_none() ? cv::Mat() : matFromArray(truth, "truth");
    const cv::Mat roiMat = roi.is_none() ? cv::Mat() : matFromArray(roi, "roi");
    try {
        // The drawn image is a temporary that moves straight into the array, so its pixels are not
        // copied again.
        return arrayFromMat(objectsplit::overlayDraw(frameMat, maskMat, truthMat, roiMat));
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

// --- A sweep's results, as the programs read them -----------------------------

// A path or a name as the system's bytes: a str (its undecodable bytes kept,
// as os.fsencode keeps them), bytes or an os.PathLike.
std::string bytesOf(const py::object& object, const char* what) {
    if (!isPath(object) && !py::isinstance<py::bytes>(object)) {
        throw py::type_error(std::string(what) + ": a str, bytes or a path is needed, not " +
                             typeName(object));
    }
    // os.fsencode passes bytes through, encodes a str in the file system's encoding and resolves a
    // path object. The result is cast from bytes, so the C++ string holds them unchanged, even
    // where they are not valid UTF-8.
    return py::module_::import("os").attr("fsencode")(object).cast<std::string>();
}

// The library's text about files as os.fsdecode decodes their names: bytes
// that are not UTF-8 come back as they went in.
py::str textOf(const std::string& text) {
    // The counterpart of bytesOf: on POSIX a byte that cannot be decoded becomes a lone surrogate,
    // which fsencode turns back into that same byte. The length is passed on, so the text is not
    // cut at a zero byte.
    PyObject* decoded =
        PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (decoded == nullptr) {
        // Python has already set its own error when the decoding returns null; this carries it on
        // as a C++ exception.
        throw py::error_already_set();
    }
    // The decoding returned a new reference, so it is taken over without counting it up again;
    // borrowing here would leak the string.
    return py::reinterpret_steal<py::str>(decoded);
}

[[noreturn]] void valueErrorRaise(const std::string& message) {
    // py::value_error hands its text to Python as UTF-8, which a file name of other bytes would
    // break. Setting the exception object directly lets the message go through textOf and keep
    // those bytes. The error_already_set below then takes up the error just set.
    PyErr_SetObject(PyExc_ValueError, textOf(message).ptr());
    throw py::error_already_set();
}

// The order is shared by position with the arrays in countsDict and countsFrom. shadow_errors has
// to stay at index 4, since countsFrom makes an exception for that index.
const char* const kCountNames[] = {"tp", "fp", "fn", "tn", "shadow_errors"};

py::dict countsDict(const objectsplit::Counts& counts) {
    py::dict dict;
    const uint64_t values[] = {counts.tp, counts.fp, counts.fn, counts.tn, counts.shadowErrors};
    for (size_t i = 0; i < std::size(kCountNames); ++i) {
        dict[kCountNames[i]] = values[i];
    }
    return dict;
}

// Counts as score() and video_score_read() give them: a mapping of the five
// names to whole numbers from 0 to 2**64 - 1 (shadow_errors may be left out).
objectsplit::Counts countsFrom(const py::handle& object) {
    // Turns the dict back into Counts, checking each value. Keys beyond the five names are
    // ignored.
    if (!py::isinstance<py::dict>(object)) {
        throw py::type_error("counts: a dict of tp, fp, fn, tn and shadow_errors, not " +
                             typeName(object));
    }
    const py::dict dict = py::reinterpret_borrow<py::dict>(object);
    objectsplit::Counts counts;
    uint64_t* fields[] = {&counts.tp, &counts.fp, &counts.fn, &counts.tn, &counts.shadowErrors};
    for (size_t i = 0; i < std::size(kCountNames); ++i) {
        const char* name = kCountNames[i];
        if (!dict.contains(name)) {
            // Index 4 is shadow_errors, the one count that may be missing; its field then keeps
            // the value that Counts starts with.
            if (i == 4) {
                continue;
            }
            throw py::value_error(std::string("counts: no \"") + name + "\"");
        }
        const py::object value = dict[name];
        // Without the second test True would pass as the count 1, because bool is a subclass of
        // int.
        if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
            throw py::type_error(std::string("counts: ") + name + ": a whole number, not " +
                                 typeName(value));
        }
        // Negative and too large both fail the conversion.
        const unsigned long long count = PyLong_AsUnsignedLongLong(value.ptr());
        // The conversion returns the largest unsigned value when it fails, which is also the valid
        // count 2**64 - 1, so only the error state tells the two apart. The pending error is
        // cleared before the ValueError with the clearer text is raised.
        if (PyErr_Occurred() != nullptr) {
            PyErr_Clear();
            throw py::value_error(std::string("counts: ") + name + " " +
                                  std::string(py::str(value)) + ": a count from 0 to 2**64 - 1");
        }
        *fields[i] = count;
    }
    return counts;
}

// Figures are told apart by position here, in the order of figure_names(), while score() gives
// them under their names.
FiguresList figuresList(const objectsplit::Figures& figures) {
    py::list list;
    for (const std::optional<double>& figure : figures) {
        list.append(figure ? py::object(py::float_(*figure)) : py::object(py::none()));
    }
    return FiguresList(std::move(list));
}

// The reverse of one entry of figuresList: None becomes an empty optional. A Python int is taken
// as well and widened to a double, so 1 is read as 1.0.
std::optional<double> figureFrom(const py::handle& value) {
    if (value.is_none()) {
        return std::nullopt;
    }
    if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value)) {
        throw py::type_error("figures: a float or None, not " + typeName(value));
    }
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

objectsplit::Figures figuresFrom(const py::handle& object) {
    // A str is a sequence to Python too, so it is refused by name; otherwise its characters would
    // be taken for figures.
    if (!py::isinstance<py::sequence>(object) || py::isinstance<py::str>(object)) {
        throw py::type_error("figures: a list of " + std::to_string(objectsplit::kFigureCount) +
                             " figures, not " + typeName(object));
    }
    const py::sequence sequence = py::reinterpret_borrow<py::sequence>(object);
    // The length must match exactly: the figures are known by position alone, so with one missing
    // or added it would be unclear which is which.
    if (sequence.size() != objectsplit::kFigureCount) {
        throw py::value_error("figures: " + std::to_string(sequence.size()) + " given, " +
                              std::to_string(objectsplit::kFigureCount) + " needed");
    }
    objectsplit::Figures figures;
    for (size_t i = 0; i < objectsplit::kFigureCount; ++i) {
        figures[i] = figureFrom(sequence[i]);
    }
    return figures;
}

VideoScoreDict videoScore(const NameArg& category, const NameArg& video, const NameArg& inputFolder,
                          const NameArg& resultFolder) {
    // All four arguments become C++ strings first, since Python objects must not be used once the
    // GIL is released below.
    const std::string categoryName = bytesOf(category, "category");
    const std::string videoName = bytesOf(video, "video");
    const std::string input = bytesOf(inputFolder, "input_folder");
    const std::string result = bytesOf(resultFolder, "result_folder");
    objectsplit::VideoScore score;
    std::string mask;
    std::string error;
    {
        const py::gil_scoped_release release;
        try {
            score = objectsplit::videoScoreRead(categoryName, videoName, input, result, mask);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    }
    if (!error.empty()) {
        // The library's message may hold file names in bytes that are not UTF-8, so it goes
        // through valueErrorRaise and not py::value_error.
        valueErrorRaise(error);
    }
    py::dict dict;
    // A video without counts is not an error here: counts is None, and the note beside it carries
    // the reason.
    dict["counts"] = score.counts ? py::object(countsDict(*score.counts)) : py::object(py::none());
    dict["note"] = textOf(score.note);
    dict["mask"] = textOf(mask);
    return VideoScoreDict(std::move(dict));
}

SettingsDict settingsReadWith(const NameOrNoneArg& path, const SetsArg& sets) {
    // Holds one path or none. An empty list stands for the defaults, so path=None needs no
    // separate call.
    std::vector<std::string> files;
    if (!path.is_none()) {
        files.push_back(bytesOf(path, "path"));
    }
    std::vector<std::string> assignments;
    for (const py::handle& set : sets) {
        if (!py::isinstance<py::str>(set)) {
            throw py::type_error("sets: KEY=VALUE as a str, not " + typeName(set));
        }
        // The text goes in as the system's bytes, so a value holding an undecodable file name
        // arrives as a program's command line would give it.
        assignments.push_back(bytesOf(py::reinterpret_borrow<py::object>(set), "sets"));
    }
    objectsplit::Settings settings;
    std::string error;
    {
        const py::gil_scoped_release release;
        try {
            settings = objectsplit::settingsFromOptions(files, assignments);
        } catch (const std::invalid_argument& e) {
            // Two handlers do the same because std::invalid_argument is a logic error in the
            // standard hierarchy and is not caught as std::runtime_error.
            error = e.what();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    }
    if (!error.empty()) {
        valueErrorRaise(error);
    }
    return settingsDict(settings);
}

py::bytes fileBytes(const NameArg& path) {
    const std::string name = bytesOf(path, "path");
    std::string bytes;
    std::string reason;
    {
        const py::gil_scoped_release release;
        // The reason is the sign of success: empty when bytes holds the content, otherwise the
        // text of the failure. An empty file therefore gives empty bytes and raises nothing.
        reason = objectsplit::fileRead(name, bytes);
    }
    if (!reason.empty()) {
        valueErrorRaise(name + ": " + reason);
    }
    // The content is returned as bytes and never decoded, so a file of any encoding comes back
    // exactly as read.
    return py::bytes(bytes);
}

const int kMaxFigureDecimals = 17;

std::string figureTextOf(const FigureArg& value, int decimals) {
    if (decimals < 0 || decimals > kMaxFigureDecimals) {
        throw py::value_error("figure_text: " + std::to_string(decimals) +
                              " decimals; a whole number from 0 to " +
                              std::to_string(kMaxFigureDecimals));
    }
    // figureFrom turns None into an empty optional, which the library prints as "n/a", so one
    // function serves both cases.
    return objectsplit::figureText(figureFrom(value), decimals);
}

const char* const kVideoScoreReadDoc =
    R"(The score of one video of a sweep or a batch run as objectsplit-batch --table
and objectsplit-sweep read it: the counts of result_folder/stats.txt against the
benchmark folder input_folder. Returns {"counts": a dict as score() gives the
counts, or None; "note": why there are none, beginning "not scored" (no
ground truth) or "no result" (no stats.txt, or none the programs read); "mask":
the image stats.txt names as scored}. Names and paths are str (undecodable
bytes as os.fsdecode keeps them), bytes or os.PathLike.)";

const char* const kFiguresComputeDoc =
    R"(The seven figures of counts (a dict as score() gives them) in the order of
figure_names(), each None where the programs show "n/a".)";

const char* const kFiguresMeanDoc =
    R"(The mean of each figure over rows (lists as figures_compute() gives them),
as the programs' tables take it: None where any row's figure is None, or
there is no row.)";

const char* const kFigureTextDoc =
    R"(A figure as the programs print it: decimals places (0 to 17), or "n/a" for None.)";

const char* const kSettingsReadDoc =
    R"(The settings of a settings file (None: the defaults) with each "KEY=VALUE" of
sets over them, as objectsplit-batch --settings FILE --set KEY=VALUE takes them,
as default_settings() gives them. A bad file, key or value raises ValueError
with the batch program's message.)";

const char* const kFileReadDoc =
    R"(The bytes of a file as the programs read theirs: a regular file of a bounded
size, never a FIFO (a read of which would wait for a writer), a folder or a
device. ValueError naming the file and the reason.)";

// The reading of results, as the programs do it, for the report.
void initResults(py::module_& m) {
    m.def("video_score_read", &videoScore, py::arg("category"), py::arg("video"),
          py::arg("input_folder"), py::arg("result_folder"), kVideoScoreReadDoc);
    m.def(
        "figure_names",
        [] {
            py::list names;
            for (const char* name : objectsplit::figureNames()) {
                names.append(name);
            }
            return NamesList(std::move(names));
        },
        "The names of the seven figures, in the order the programs list them.");
    m.def(
        "figures_compute",
        [](const CountsArg& counts) {
            // The path is the same for the other figure functions: a converter checks the Python
            // value, the library computes, and figuresList gives the result back.
            return figuresList(objectsplit::figuresCompute(countsFrom(counts)));
        },
        py::arg("counts"), kFiguresComputeDoc);
    m.def(
        "figures_mean",
        [](const FigureRowsArg& rows) {
            // All the rows are checked and copied before the mean is taken, so one bad row raises
            // and no partial mean comes out.
            std::vector<objectsplit::Figures> figures;
            for (const py::handle& row : rows) {
                figures.push_back(figuresFrom(row));
            }
            return figuresList(objectsplit::figuresMean(figures));
        },
        py::arg("rows"), kFiguresMeanDoc);
    m.def("figure_text", &figureTextOf, py::arg("figure"), py::arg("decimals"), kFigureTextDoc);
    m.def("file_read", &fileBytes, py::arg("path"), kFileReadDoc);
    // The default for sets is built once, when the module is loaded, and shared by all calls; a
    // tuple cannot be changed, so nothing carries over from one call to the next.
    m.def("settings_read", &settingsReadWith, py::arg("path") = py::none(),
          py::arg("sets") = py::tuple(), kSettingsReadDoc);
}

// --- What moved -----------------------------------------------------------------

py::tuple boxTuple(const cv::Rect& box) {
    return py::make_tuple(box.x, box.y, box.width, box.height);
}

// A value error for what the library refuses as a bad argument.
template <typename Call>
auto valueChecked(Call call) -> decltype(call()) {
    // Wraps the library call alone and returns what it returns. Just std::invalid_argument is
    // handled here; other exceptions pass through to the module's translator.
    try {
        return call();
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

// Regions given back to eventAdd: Region objects as regions_of() gives them.
std::vector<objectsplit::Region> regionsFrom(const py::handle& regions) {
    // Tested first so that a wrong argument gets this message, and not Python's own about an
    // object that cannot be iterated.
    if (!py::isinstance<py::iterable>(regions)) {
        throw py::type_error("regions: an iterable of Region objects, not " + typeName(regions));
    }
    std::vector<objectsplit::Region> list;
    for (const py::handle& region : py::reinterpret_borrow<py::iterable>(regions)) {
        if (!py::isinstance<objectsplit::Region>(region)) {
            throw py::type_error("regions: Region objects as regions_of() gives them, not " +
                                 typeName(region));
        }
        // Each region is copied, so the list does not depend on the Python objects afterwards.
        list.push_back(region.cast<objectsplit::Region>());
    }
    return list;
}

struct EventDetector {
    // Held by value, so each Python EventDetector has a state of its own that lives from one add()
    // to the next.
    objectsplit::EventDetector detector;
};

EventOrNone eventObject(const std::optional<objectsplit::Event>& event) {
    // The event is copied into its Python object. What open returns is therefore a snapshot and
    // does not change with a later add().
    return EventOrNone(event ? py::cast(*event) : py::object(py::none()));
}

const char* const kRegionsOfDoc =
    R"(The connected parts (8-connected, not 0) of mask (2-D uint8) of min_area
pixels or more, as cv2.connectedComponentsWithStats finds them: a list of
Region, each with box (x, y, width, height), area and centre (x, y) in the
mask's pixels.)";

const char* const kMarkedFractionDoc =
    R"(The fraction of the watched pixels (watched not 0; all where it is None)
that mask marks; mask and watched 2-D uint8 of one shape.)";

const char* const kEventDetectorDoc =
    R"(Events of motion with the hysteresis of the settings motion.* (as
objectsplit-batch --events finds them): add() each frame in order, then
finish() once the frames end.)";

const char* const kEventAddDoc =
    R"(Feeds frame n (numbered above the last one) with the fraction of its
watched area its mask marks (0 to 1), its regions (regions_of()), its time
in ms and its wall-clock time; the Event it ends, or None.)";

void initMotion(py::module_& m) {
    py::class_<objectsplit::Region>(m, "Region", "A connected part of a mask.")
        .def(py::init(
                 [](const std::array<int, 4>& box, int area, const std::array<double, 2>& centre) {
                     // The braces fill the fields by position: box, area, centre. The std::array
                     // parameters make pybind11 insist on exactly four and two numbers, so a box
                     // of three raises TypeError before this runs.
                     return objectsplit::Region{
                         {box[0], box[1], box[2], box[3]}, area, {centre[0], centre[1]}};
                 }),
             py::arg("box"), py::arg("area"), py::arg("centre"),
             "A region of box (x, y, width, height), area pixels and centre (x, y), as "
             "EventDetector.add() takes regions found by other means.")
        .def_property_readonly(
            "box", [](const objectsplit::Region& r) { return boxTuple(r.box); },
            "(x, y, width, height)")
        .def_readonly("area", &objectsplit::Region::area, "Its pixels.")
        .def_property_readonly(
            "centre",
            [](const objectsplit::Region& r) { return py::make_tuple(r.centre.x, r.centre.y); },
            "(x, y) of its pixels' centre.")
        .def("__repr__", [](const objectsplit::Region& r) {
            return "Region(box=" + std::string(py::str(boxTuple(r.box))) +
                   ", area=" + std::to_string(r.area) + ")";
        });
    py::class_<objectsplit::Event>(m, "Event", "An interval of motion, its frames inclusive.")
        .def(py::init([](int first, int last, double startMs, double endMs, double peak,
                         int peakFrame, const std::optional<std::array<int, 4>>& box,
                         const std::string& startClock, const std::string& endClock) {
                 // Filled by position in the order of the library's struct, where the clocks come
                 // before the peak; in the Python signature they come last. A field added to Event
                 // or moved there has to be matched here.
                 objectsplit::Event event{first,    last, startMs,   endMs, startClock,
                                          endClock, peak, peakFrame, {}};
                 // Left out, the box stays an empty rectangle, which the box property below shows
                 // as None.
                 if (box) {
                     event.box = {(*box)[0], (*box)[1], (*box)[2], (*box)[3]};
                 }
                 return event;
             }),
             py::arg("first"), py::arg("last"), py::arg("start_ms"), py::arg("end_ms"),
             py::arg("peak"), py::arg("peak_frame"), py::arg("box") = py::none(),
             py::arg("start_clock") = "", py::arg("end_clock") = "",
             "An event as EventDetector gives them, for comparing with one.")
        .def_readonly("first", &objectsplit::Event::first, "Its first frame.")
        .def_readonly("last", &objectsplit::Event::last,
                      "Its last frame, at or above motion.stopLevel.")
        .def_readonly("start_ms", &objectsplit::Event::startMs, "The first frame's time.")
        .def_readonly("end_ms", &objectsplit::Event::endMs, "The last frame's time.")
        .def_readonly("start_clock", &objectsplit::Event::startClock,
                      "The first frame's wall-clock time, or empty.")
        .def_readonly("end_clock", &objectsplit::Event::endClock,
                      "The last frame's wall-clock time, or empty.")
        .def_readonly("peak", &objectsplit::Event::peak, "The highest fraction of its frames.")
        .def_readonly("peak_frame", &objectsplit::Event::peakFrame,
                      "The frame it is first reached at.")
        .def_property_readonly(
            "box",
            [](const objectsplit::Event& e) {
                // A cv::Rect is empty when its width or height is 0 or less, the state it has
                // while no region has been joined to it.
                return BoxOrNone(e.box.empty() ? py::object(py::none())
                                               : py::object(boxTuple(e.box)));
            },
            "The union of its regions' boxes (x, y, width, height), or None.")
        .def("__repr__", [](const objectsplit::Event& e) {
            return "Event(first=" + std::to_string(e.first) + ", last=" + std::to_string(e.last) +
                   ")";
        });
    py::class_<EventDetector>(m, "EventDetector", kEventDetectorDoc)
        .def(py::init([](const SettingsArg& settings) {
                 const objectsplit::Settings typed = settingsFrom(settings);
                 // The settings are read here once, when the detector is made; a dict changed
                 // afterwards has no effect on it.
                 return EventDetector{
                     valueChecked([&] { return objectsplit::eventDetector(typed); })};
             }),
             py::arg("settings") = py::none())
        .def(
            "add",
            [](EventDetector& self, int n, double fraction, const RegionsArg& regions,
               double timeMs, const std::string& clock) {
                // By position again: number, time, clock, fraction, regions, which differs from
                // the order of the Python arguments. regionsFrom can raise in the middle, before
                // the detector has seen anything of the frame.
                const objectsplit::FrameMotion frame{n, timeMs, clock, fraction,
                                                     regionsFrom(regions)};
                return eventObject(
                    valueChecked([&] { return objectsplit::eventAdd(self.detector, frame); }));
            },
            py::arg("n"), py::arg("fraction"), py::arg("regions") = py::tuple(),
            py::arg("time_ms") = 0.0, py::arg("clock") = "", kEventAddDoc)
        .def(
            "finish",
            [](EventDetector& self) {
                return eventObject(objectsplit::eventFinish(self.detector));
            },
            "Ends the frames: the Event still open, closed at its last frame at or above "
            "motion.stopLevel, or None.")
        .def_property_readonly(
            "open", [](const EventDetector& self) { return eventObject(self.detector.open); },
            "The event going on so far, or None.");
    m.def(
        "regions_of",
        [](const ArrayArg& mask, int minArea) {
            const cv::Mat mat = matFromArray(mask, "mask");
            // The braces in py::list{} matter: with round ones the line would declare a function.
            RegionsList regions(py::list{});
            // valueChecked returns the list by value, and the loop keeps that temporary alive
            // until it ends.
            for (const objectsplit::Region& region :
                 valueChecked([&] { return objectsplit::regionsOf(mat, minArea); })) {
                regions.append(py::cast(region));
            }
            return regions;
        },
        py::arg("mask"), py::arg("min_area") = 1, kRegionsOfDoc);
    m.def(
        "region_min_area",
        [](int width, int height, const SettingsArg& settings) {
            const objectsplit::Settings typed = settingsFrom(settings);
            return valueChecked([&] {
                // motionRules is called inside the lambda too, so a bad argument it refuses is
                // raised as ValueError like one that regionMinArea refuses.
                return objectsplit::regionMinArea(objectsplit::motionRules(typed), {width, height});
            });
        },
        py::arg("width"), py::arg("height"), py::arg("settings") = py::none(),
        "motion.regionMinArea of settings, given at the working size, in pixels of a mask of "
        "width x height (the frame's size for Images \"mask\"), as objectsplit-batch takes it.");
    m.def(
        "marked_fraction",
        [](const ArrayArg& mask, const ArrayOrNoneArg& watched) {
            const cv::Mat maskMat = matFromArray(mask, "mask");
            // An empty Mat stands for None, meaning that the whole mask is watched.
            const cv::Mat watchedMat =
                watched.is_none() ? cv::Mat() : matFromArray(watched, "watched");
            return valueChecked([&] { return objectsplit::markedFraction(maskMat, watchedMat); });
        },
        py::arg("mask"), py::arg("watched") = py::none(), kMarkedFractionDoc);
}

}  // namespace

// The name is part of the extension's entry point, PyInit__objectsplit, so the built file has to
// be called _objectsplit as well for Python to import it.
PYBIND11_MODULE(_objectsplit, m) {
    m.doc() = kModuleDoc;
    // pybind11 tries the translators registered last first, so this one comes before the built-in
    // ones. An exception that it does not catch, or throws again, goes on to the next translator.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) {
                std::rethrow_exception(raised);
            }
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
        } catch (const cv::Exception& e) {
            // OpenCV reports a failed allocation as its ordinary exception with the code StsNoMem;
            // this turns that one code into MemoryError, as Python code expects when memory runs
            // out.
            if (e.code != cv::Error::StsNoMem) {
                throw;  // pybind11's own translation: RuntimeError with its text
            }
            PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
        }
    });
    m.attr("__version__") = objectsplit::version();
    // This call and the two after it change settings of the library for the whole process. They
    // run once, at the import, before Python code can make a Pass.
    objectsplit::libraryMessagesQuiet();
    objectsplit::settingsListerSet("objectsplit.default_settings()");
    objectsplit::threadsFromEnvironment();

    py::class_<Pass>(m, "Pass", kPassDoc)
        .def(py::init(&passMake), py::arg("method") = objectsplit::kNoMethod,
             py::arg("submethod") = objectsplit::kDefaultSubmethod,
             py::arg("settings") = py::none())
        .def("process", &passProcess, py::arg("frame"), kProcessDoc)
        .def_property_readonly(
            "method",
            [](const PassSelf& self) { return built<Pass>(self, "Pass", "Pass").pass.method(); },
            "The method, as given.")
        .def_property_readonly(
            "submethod",
            [](const PassSelf& self) { return built<Pass>(self, "Pass", "Pass").pass.submethod(); },
            "The submethod, as given.")
        .def_property_readonly(
            "settings",
            [](const PassSelf& self) {
                // Builds a new dict each time, so changing the result does not alter the running
                // pass.
                return settingsDict(built<Pass>(self, "Pass", "Pass").pass.settings());
            },
            "Every setting the pass runs on, as default_settings() gives them.");

    py::class_<Frames>(m, "Frames",
                       "The iterator frames() returns: (number, images) for each frame.")
        .def(py::init(&framesOpen), py::arg("path") = py::none(),
             py::arg("method") = objectsplit::kNoMethod,
             py::arg("submethod") = objectsplit::kDefaultSubmethod,
             py::arg("settings") = py::none(), py::kw_only(), py::arg("camera") = py::none(),
             py::arg("timeout") = objectsplit::kSourceTimeout, "As frames() opens one.")
        .def("__iter__",
             [](const FramesSelf& self) {
                 // Called for its check alone: an object that __init__ never built raises
                 // TypeError here. Returning self makes the Frames its own iterator, so a second
                 // for loop goes on where the first one stopped and does not start again.
                 built<Frames>(self, "Frames", "frames");
                 return self;
             })
        .def("__next__", &framesNext)
        .def("__len__", &framesLength, kFramesLenDoc)
        .def("close", &framesClose, kFramesCloseDoc)
        .def(
            "__enter__",
            [](const FramesSelf& self) {
                Frames& frames = built<Frames>(self, "Frames", "frames");
                // Reads just the atomic flag and leaves the input alone, so it does not claim the
                // Pass and works while another thread is reading.
                framesCheckOpen(frames, "with");
                return self;
            },
            "Opens a with block; closed, ValueError.")
        .def(
            "__exit__",
            [](const FramesSelf& self, const ExitTypeArg&, const ExitValueArg&,
               const TracebackArg&) { framesClose(self); },
            py::arg("type"), py::arg("value"), py::arg("traceback"),
            "Closes the Frames at the end of the with block.")
        .def_property_readonly(
            "closed",
            [](const FramesSelf& self) {
                // Needs no claim on the Pass either. It turns True as soon as close() is called,
                // even while a read in another thread still holds the input open.
                return built<Frames>(self, "Frames", "frames").closed.load();
            },
            "True once close() has run.");

    // The same factory as the constructor of Frames, so frames(...) and Frames(...) do the same.
    // The defaults are written out in both places and have to be changed together.
    m.def("frames", &framesOpen, py::arg("path") = py::none(),
          py::arg("method") = objectsplit::kNoMethod,
          py::arg("submethod") = objectsplit::kDefaultSubmethod, py::arg("settings") = py::none(),
          py::kw_only(), py::arg("camera") = py::none(),
          py::arg("timeout") = objectsplit::kSourceTimeout, kFramesDoc);
    m.def("score", &scoreCompute, py::arg("folder"), py::arg("masks"), kScoreDoc);
    m.def("overlay_draw", &overlayDraw, py::arg("frame"), py::arg("mask"),
          py::arg("truth") = py::none(), py::arg("roi") = py::none(), kOverlayDrawDoc);
    m.def(
        "default_settings", [] { return settingsDict(objectsplit::defaultSettings()); },
        kDefaultSettingsDoc);
    m.def(
        "settings_text",
        [](const SettingsArg& settings) {
            // Goes through settingsFrom, so None, a dict and a path are all checked first, and the
            // text lists the defaults with the given values over them.
            return objectsplit::settingsText(settingsFrom(settings));
        },
        py::arg("settings") = py::none(), kSettingsTextDoc);
    m.def("set_threads", &threadsSet, py::arg("n"), kSetThreadsDoc);
    initResults(m);
    initMotion(m);
}
