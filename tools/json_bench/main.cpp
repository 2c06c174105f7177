// Times the strict JSON reader (json::parse_strict) over one document per
// shape and element count: an array of small objects, the same count of
// plain numbers, of nested arrays and of long texts, and one object with
// that many members. Each result carries the document's size and the time
// per byte ("time_per_byte", in seconds); scripts/bench_json.sh compares them across
// sizes, shapes and build folders. Each shape is also read by the library's
// own document parser, which keeps none of our rules ("library_<shape>"), as
// the floor that building a document of that shape costs. It judges nothing.
//
// usage: kovra-json-bench [--counts N,N,...] [Google Benchmark flags]
// Default counts: 2500 5000 10000 20000 40000 80000 160000.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/domain/json.h"

namespace {

using kovra::Json;

struct Shape {
  const char* name;
  // The document's text for `count` elements.
  std::function<std::string(std::size_t count)> text;
};

std::string joined(std::size_t count, const char* open, const char* close,
                   const std::function<void(std::string&, std::size_t)>& element) {
  std::string out = open;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    element(out, i);
  }
  out += close;
  return out;
}

// A 200-byte text with escapes and characters outside ASCII.
std::string long_text(std::size_t i) {
  std::string text = "\"" + std::to_string(i) + " ";
  while (text.size() < 190) text += "abc\\n\\\"\xE4\xB8\xAD\xC3\xA9\\u00e9xyz ";
  return text + "\"";
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all{
      {"objects",
       [](std::size_t n) {
         return joined(n, "[", "]", [](std::string& out, std::size_t i) {
           out += "{\"i\":" + std::to_string(i % 100) + "}";
         });
       }},
      {"numbers",
       [](std::size_t n) {
         return joined(n, "[", "]", [](std::string& out, std::size_t i) { out += std::to_string(i % 100); });
       }},
      {"nested_arrays",
       [](std::size_t n) {
         return joined(n, "[", "]", [](std::string& out, std::size_t i) {
           out += "[[" + std::to_string(i % 100) + "],[]]";
         });
       }},
      {"long_texts",
       [](std::size_t n) {
         return joined(n, "[", "]", [](std::string& out, std::size_t i) { out += long_text(i); });
       }},
      {"members",
       [](std::size_t n) {
         return joined(n, "{", "}", [](std::string& out, std::size_t i) {
           out += "\"member" + std::to_string(i) + "\":{\"i\":" + std::to_string(i % 100) + "}";
         });
       }},
  };
  return all;
}

template <typename Reader>
void parse(benchmark::State& state, const std::string& text, Reader&& read) {
  for (auto _ : state) {
    Json document = read(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  // Seconds per byte (the rate of bytes, inverted); printed with its SI prefix.
  state.counters["time_per_byte"] = benchmark::Counter(
      static_cast<double>(text.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<std::size_t> counts_from(const std::string& list) {
  std::vector<std::size_t> counts;
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ',');) counts.push_back(std::stoul(item));
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts{2500, 5000, 10000, 20000, 40000, 80000, 160000};
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--counts" && i + 1 < argc) {
      counts = counts_from(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // The texts are made once, before any timing.
  static std::map<std::string, std::string> texts;
  for (const Shape& shape : shapes()) {
    for (const std::size_t count : counts) {
      const std::string name = std::string(shape.name) + "/" + std::to_string(count);
      texts[name] = shape.text(count);
      const std::string& text = texts[name];
      benchmark::RegisterBenchmark(name.c_str(), [&text](benchmark::State& state) {
        parse(state, text, [](const std::string& t) { return kovra::json::parse_strict(t); });
      })->Unit(benchmark::kMillisecond);
      const std::string reference = "library_" + name;
      benchmark::RegisterBenchmark(reference.c_str(), [&text](benchmark::State& state) {
        parse(state, text, [](const std::string& t) { return Json::parse(t); });
      })->Unit(benchmark::kMillisecond);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
