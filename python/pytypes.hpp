// The types the module's signatures name, as help() shows them: each takes
// any object, which the call then checks to raise its own message, and reads
// in the signature as the Python type it stands for, not "object".
#pragma once

#include <pybind11/pybind11.h>

namespace objectsplit_python {
// Passed as the Check of a type, this makes pybind11's argument test succeed for every non-null
// object, None included, so a wrong type reaches the called function instead of failing during
// overload matching.
inline int anyObject(PyObject*) {
    return 1;
}
}  // namespace objectsplit_python

// Use this at global scope: it defines the class there and then opens pybind11::detail to
// specialise handle_type_name, which pybind11 reads when it builds a signature. Name must be a
// string literal, because const_name takes a character array. It is only text: with PyDict_Check a
// dict passes whatever its keys and values are. A default-constructed Type starts as its Parent
// does: an empty dict, list or tuple, but for object a null handle, which is not None.
#define OBJECTSPLIT_PY_TYPE(Type, Parent, Check, Name) \
    class Type : public pybind11::Parent {             \
    public:                                            \
        PYBIND11_OBJECT_DEFAULT(Type, Parent, Check)   \
    };                                                 \
    namespace pybind11::detail {                       \
    template <>                                        \
    struct handle_type_name<Type> {                    \
        static constexpr auto name = const_name(Name); \
    };                                                 \
    }

// With object as parent and a check that accepts everything, the argument arrives unconverted; the
// function must test its type before using it.
#define OBJECTSPLIT_PY_ARG(Type, Name) \
    OBJECTSPLIT_PY_TYPE(Type, object, objectsplit_python::anyObject, Name)

// These texts are macros, not constants, so that adjacent literals join at compile time: FrameItem
// becomes "tuple[int, dict[str, numpy.ndarray | float | None]]".
#define OBJECTSPLIT_PY_IMAGES "dict[str, numpy.ndarray | float | None]"
// SettingsArg joins this with the path text into "dict[str, int | float | bool] | str |
// os.PathLike[str] | None".
#define OBJECTSPLIT_PY_SETTING_VALUES "dict[str, int | float | bool]"
#define OBJECTSPLIT_PY_PATH "str | os.PathLike[str]"
#define OBJECTSPLIT_PY_NAME "str | bytes | os.PathLike[str] | os.PathLike[bytes]"

// Arguments.
OBJECTSPLIT_PY_ARG(PassSelf, "objectsplit.Pass")
OBJECTSPLIT_PY_ARG(FramesSelf, "objectsplit.Frames")
OBJECTSPLIT_PY_ARG(ArrayArg, "numpy.ndarray")
OBJECTSPLIT_PY_ARG(ArrayOrNoneArg, "numpy.ndarray | None")
OBJECTSPLIT_PY_ARG(StrArg, "str")
OBJECTSPLIT_PY_ARG(PathArg, OBJECTSPLIT_PY_PATH)
OBJECTSPLIT_PY_ARG(PathOrNoneArg, OBJECTSPLIT_PY_PATH " | None")
OBJECTSPLIT_PY_ARG(SettingsArg, OBJECTSPLIT_PY_SETTING_VALUES " | " OBJECTSPLIT_PY_PATH " | None")
OBJECTSPLIT_PY_ARG(CameraArg, "int | None")
OBJECTSPLIT_PY_ARG(MasksArg, OBJECTSPLIT_PY_PATH " | Iterable[numpy.ndarray]")
OBJECTSPLIT_PY_ARG(NameArg, OBJECTSPLIT_PY_NAME)
OBJECTSPLIT_PY_ARG(NameOrNoneArg, OBJECTSPLIT_PY_NAME " | None")
OBJECTSPLIT_PY_ARG(CountsArg, "dict[str, int]")
OBJECTSPLIT_PY_ARG(FigureArg, "float | None")
OBJECTSPLIT_PY_ARG(FigureRowsArg, "Iterable[Sequence[float | None]]")
OBJECTSPLIT_PY_ARG(SetsArg, "Iterable[str]")
OBJECTSPLIT_PY_ARG(ExitTypeArg, "type[BaseException] | None")
OBJECTSPLIT_PY_ARG(ExitValueArg, "BaseException | None")
OBJECTSPLIT_PY_ARG(TracebackArg, "types.TracebackType | None")
OBJECTSPLIT_PY_ARG(RegionsArg, "Iterable[objectsplit.Region]")

// Results.
OBJECTSPLIT_PY_TYPE(ImagesDict, dict, PyDict_Check, OBJECTSPLIT_PY_IMAGES)
OBJECTSPLIT_PY_TYPE(SettingsDict, dict, PyDict_Check, OBJECTSPLIT_PY_SETTING_VALUES)
OBJECTSPLIT_PY_TYPE(ScoreDict, dict, PyDict_Check, "dict[str, int | float | None]")
OBJECTSPLIT_PY_TYPE(VideoScoreDict, dict, PyDict_Check, "dict[str, dict[str, int] | str | None]")
OBJECTSPLIT_PY_TYPE(FiguresList, list, PyList_Check, "list[float | None]")
OBJECTSPLIT_PY_TYPE(NamesList, list, PyList_Check, "list[str]")
OBJECTSPLIT_PY_TYPE(RegionsList, list, PyList_Check, "list[objectsplit.Region]")
OBJECTSPLIT_PY_TYPE(BoxOrNone, object, objectsplit_python::anyObject,
                    "tuple[int, int, int, int] | None")
OBJECTSPLIT_PY_TYPE(EventOrNone, object, objectsplit_python::anyObject, "objectsplit.Event | None")
OBJECTSPLIT_PY_TYPE(FrameItem, tuple, PyTuple_Check, "tuple[int, " OBJECTSPLIT_PY_IMAGES "]")
