/*
 * Builds the tasks of a sweep, one for each combination of grid point, method setting and video,
 * and converts them to and from lines of the task list. The settings methodsParse accepts go into
 * tasksBuild, and tasksListed then reorders the tasks by frame count and numbers them again. The
 * index is a task's line in the list and also names its status file and temporary folder, so the
 * lines have to be written after that renumbering. taskLine and taskLineParse share one field
 * order and one escaping and must change together.
 */
#include "sweep/sweeptasks.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include <objectsplit/objectsplit.hpp>

#include "sweep/namehash.hpp"

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A tab separates fields and a line break separates tasks, so neither may appear raw inside a
// field. The backslash is doubled too, or a name holding a backslash and a t would come back as a
// tab.
std::string escaped(const std::string& field) {
    std::string out;
    for (const char c : field) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> fieldsSplit(const std::string& line) {
    // Starts with one field, so n tabs give n + 1 fields and empty ones are kept; dropping them
    // would shift the positions taskLineParse reads.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            // Takes the escaped character along with its backslash, so a doubled backslash
            // followed by t reads as a backslash and a t, not as a tab. A single backslash at the
            // end of the line stays as it is.
            const char next = line[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The fields from the index to the temporary folder; whatever follows them is the task's settings,
// however many there are. A field added to taskLine before the settings must be counted here.
constexpr size_t kFixedFields = 13;
// The longest file name most file systems take.
constexpr size_t kNameMax = 255;

}  // namespace

// Returns an empty string on success, else the message to show; after an error, methods still
// holds the settings read before it.
std::string methodsParse(const std::string& text, std::vector<MethodSetting>& methods) {
    methods.clear();
    std::istringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        std::istringstream words(item);
        std::vector<std::string> parts;
        for (std::string word; words >> word;) {
            parts.push_back(word);
        }
        if (parts.empty()) {
            return "--methods: an empty method setting in \"" + text + "\"";
        }
        if (parts.size() > 2) {
            return "--methods: \"" + trimmed(item) + "\" is not METHOD [SUBMETHOD]";
        }
        // "A b" gives method A, submethod b and folder A-b; "A" alone gives the default submethod
        // and the plain folder A.
        MethodSetting setting{parts[0],
                              parts.size() > 1 ? parts[1] : objectsplit::kDefaultSubmethod,
                              parts.size() > 1 ? parts[0] + "-" + parts[1] : parts[0]};
        try {
            objectsplit::methodCheck(setting.method, setting.submethod);
        } catch (const std::invalid_argument& e) {
            return std::string("--methods: ") + e.what();
        }
        for (const MethodSetting& earlier : methods) {
            // Compared by folder, because that is what separates the settings' results and logs on
            // disk; two with the same folder would write over each other.
            if (earlier.folder == setting.folder) {
                return "--methods: " + setting.folder + " twice";
            }
        }
        methods.push_back(setting);
    }
    // getline yields no item after a final comma, so "A," passes the loop and is caught here.
    // back() needs text that is not blank, which holds once a method has been read, so the test
    // for empty must come first.
    if (methods.empty() || trimmed(text).back() == ',') {
        return "--methods: an empty method setting in \"" + text + "\"";
    }
    return "";
}

namespace {

// A task as line index of the task list, with its status file and temporary folder.
void taskNumber(SweepTask& task, int index, const std::string& results) {
    task.index = index;
    task.status = statusFolder(results) + "/" + std::to_string(index);
    task.temporary = temporaryFolder(results) + "/" + std::to_string(index);
}

}  // namespace

// Points vary slowest and videos fastest: with 2 points, 3 methods and 4 videos, tasks 1 to 4 are
// the first point and method on each video, and task 24 is the last.
std::vector<SweepTask> tasksBuild(const std::string& dataset, const std::string& results,
                                  const std::vector<std::pair<std::string, std::string>>& videos,
                                  const std::vector<GridPoint>& points,
                                  const std::vector<MethodSetting>& methods) {
    std::vector<SweepTask> tasks;
    for (const GridPoint& point : points) {
        const std::vector<std::string> sets = settingsChanged(point.settings);
        for (const MethodSetting& method : methods) {
            for (const auto& [category, video] : videos) {
                SweepTask task;
                taskNumber(task, static_cast<int>(tasks.size()) + 1, results);
                task.point = point.name;
                task.methodFolder = method.folder;
                task.category = category;
                task.video = video;
                task.input = dataset + "/" + category + "/" + video;
                // taskLabel reads the point, method folder, category and video, so those must be
                // set before this line.
                task.folder = results + "/" + taskLabel(task);
                task.method = method.method;
                task.submethod = method.submethod;
                task.sets = sets;
                task.log = results + "/logs/" + point.name + "/" + method.folder + "/" + category +
                           "/" + nameFitted(video, ".log");
                tasks.push_back(task);
            }
        }
    }
    return tasks;
}

std::string sweepFolder(const std::string& results) {
    return results + "/jobs";
}

std::string statusFolder(const std::string& results) {
    return sweepFolder(results) + "/status";
}

std::string temporaryFolder(const std::string& results) {
    return sweepFolder(results) + "/partial";
}

// Names that fit come back unchanged apart from the suffix. Longer ones are cut and given ~ and
// eight hex digits from a hash of the whole name, which tells apart long names that begin alike.
std::string nameFitted(const std::string& name, const std::string& suffix) {
    if (name.size() + suffix.size() <= kNameMax) {
        return name + suffix;
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "~%08x", nameHash32(name));
    // The limit counts bytes: with ".log" and the 9-byte tail, 255 - 4 - 9 leaves 242 bytes of the
    // name.
    size_t cut = kNameMax - suffix.size() - std::string(tail).size();
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) {
        // name[cut] is the first byte dropped; while it continues a character, the cut moves back
        // to that character's start, so the character is dropped whole.
        --cut;
    }
    return name.substr(0, cut) + tail + suffix;
}

// Also the path of the task's result below the results folder, as tasksBuild uses it.
std::string taskLabel(const SweepTask& task) {
    return task.point + "/" + task.methodFolder + "/" + task.category + "/" + task.video;
}

std::string taskLine(const SweepTask& task) {
    const std::vector<std::string> fields = {std::to_string(task.index),
                                             task.point,
                                             task.methodFolder,
                                             task.category,
                                             task.video,
                                             task.input,
                                             task.folder,
                                             task.method,
                                             task.submethod,
                                             std::to_string(task.threads),
                                             task.log,
                                             task.status,
                                             task.temporary};
    std::string line;
    for (const std::string& field : fields) {
        // An empty line stands for the first field, which works because that field is the index
        // and so is never empty; an empty field later on still gets its tab.
        line += (line.empty() ? "" : "\t") + escaped(field);
    }
    for (const std::string& set : task.sets) {
        line += "\t" + escaped(set);
    }
    return line;
}

// False for a line with too few fields or an unreadable number; the task's index may have been
// changed by then, so the task should not be used.
bool taskLineParse(const std::string& line, SweepTask& task) {
    const std::vector<std::string> fields = fieldsSplit(line);
    if (fields.size() < kFixedFields) {
        return false;
    }
    try {
        task.index = std::stoi(fields[0]);
        task.threads = std::stoi(fields[9]);
    } catch (const std::exception&) {
        return false;
    }
    task.point = fields[1];
    task.methodFolder = fields[2];
    task.category = fields[3];
    task.video = fields[4];
    task.input = fields[5];
    task.folder = fields[6];
    task.method = fields[7];
    task.submethod = fields[8];
    task.log = fields[10];
    task.status = fields[11];
    task.temporary = fields[12];
    task.sets.assign(fields.begin() + kFixedFields, fields.end());
    return true;
}

// Orders the tasks by frame count, largest first. frames is filled in the same order, so frames[i]
// belongs to the task with index i + 1.
std::vector<SweepTask> tasksListed(std::vector<SweepTask> tasks, const std::string& results,
                                   std::vector<long>& frames) {
    // Each input/ folder's files counted once.
    std::map<std::string, long> byInput;
    std::vector<long> counted;
    for (const SweepTask& task : tasks) {
        // added is true only for the first task with this input; later ones, for other points and
        // methods, reuse the count without going through the folder again.
        const auto [it, added] = byInput.try_emplace(task.input, 0);
        std::error_code ec;
        // The error code keeps a missing or unreadable folder from throwing; it ends the count, so
        // a folder that cannot be opened counts 0 and sorts last.
        for (fs::directory_iterator entry(task.input + "/input", ec), end;
             added && !ec && entry != end; entry.increment(ec)) {
            it->second += entry->path().filename().string().rfind("in", 0) == 0;
        }
        counted.push_back(it->second);
    }
    std::vector<size_t> order(tasks.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so tasks with equal counts keep the order of tasksBuild: counts 100, 300, 100 list
    // the second task first, then the first, then the third.
    std::stable_sort(order.begin(), order.end(),
                     [&counted](size_t a, size_t b) { return counted[a] > counted[b]; });
    std::vector<SweepTask> listed;
    frames.clear();
    for (const size_t at : order) {
        listed.push_back(std::move(tasks[at]));
        // Moves the status file and temporary folder to the new index. The result folder and log
        // go by name, so they stay the same.
        taskNumber(listed.back(), static_cast<int>(listed.size()), results);
        frames.push_back(counted[at]);
    }
    return listed;
}
