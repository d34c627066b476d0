// Time of one ByteTracker::Update with 10, 50 and 200 moving objects per frame, and of one
// LinearAssignment on random 10 x 10, 50 x 50 and 200 x 200 cost matrices (limit 0.8).
//
// Usage: byte_tracker_bench [frames per case, default 300]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "ondra/byte_tracker/byte_tracker.h"
#include "ondra/byte_tracker/linear_assignment.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Percentiles {
  double p50_us;
  double p90_us;
};

// Takes a copy to sort. 300 samples give indices 150 and 270; with 10 samples the second is index
// 9, the largest. The list must not be empty.
Percentiles Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
}

// Objects of person size moving at constant speed and bouncing off the frame's edges. Each frame
// reports every object with a little jitter; about one in ten comes with a low score.
class MovingObjects {
 public:
  // Start positions leave room for a 60 x 150 box, so every object begins wholly inside the frame.
  // The generator is borrowed and must outlive this object.
  MovingObjects(int count, std::mt19937* random) : random_(random) {
    std::uniform_real_distribution<float> x(0, kWidth - 60);
    std::uniform_real_distribution<float> y(0, kHeight - 150);
    std::uniform_real_distribution<float> speed(-6, 6);
    for (int k = 0; k < count; ++k)
      objects_.push_back({x(*random), y(*random), speed(*random), speed(*random)});
  }

  std::vector<HVF::PersonBox> NextFrame() {
    std::normal_distribution<float> jitter(0, 1);
    std::uniform_real_distribution<float> score(0, 1);
    std::vector<HVF::PersonBox> boxes;
    for (Object& o : objects_) {
      o.x += o.vx;
      o.y += o.vy;
      // The turn comes after the step, so an object may stand outside by less than one step for a
      // frame. From x = 3 at speed -5 it reaches -2, turns, and is back at 3 in the next frame.
      if (o.x < 0 || o.x > kWidth - 60) o.vx = -o.vx;
      if (o.y < 0 || o.y > kHeight - 150) o.vy = -o.vy;
      // Jitter goes into the reported box only; the object's own path stays exact, so errors do
      // not add up.
      const float x = o.x + jitter(*random_);
      const float y = o.y + jitter(*random_);
      // 0.35 lies below the tracker's score threshold of 0.5, so such a box can only prolong a
      // track in the second association. 0.9 also passes the 0.6 needed to start one.
      const float s = score(*random_) < 0.1f ? 0.35f : 0.9f;
      boxes.push_back({x, y, x + 60, y + 150, s, 0});
    }
    return boxes;
  }

 private:
  static constexpr float kWidth = 3840;
  static constexpr float kHeight = 2160;
  struct Object {
    float x, y, vx, vy;
  };
  std::mt19937* random_;
  std::vector<Object> objects_;
};

Percentiles TimeTrackerUpdate(int objects, int frames, std::mt19937* random) {
  MovingObjects scene(objects, random);
  // The first argument plays no part; 30 is the number of frames a track may stay lost, and 0.8
  // the limit of the first association.
  HVF::ByteTracker tracker(30, 30, 0.8f);
  std::vector<double> samples;
  size_t reported = 0;
  // The first ten frames are not timed, so the samples exclude the start, when the tracker has few
  // or no tracks yet. Exactly `frames` samples remain.
  for (int f = 0; f < frames + 10; ++f) {
    const std::vector<HVF::PersonBox> boxes = scene.NextFrame();
    const auto start = Clock::now();
    // Making the scene is left out of the span, but building and freeing the returned list of
    // tracks is part of it.
    reported = tracker.Update(boxes.data(), static_cast<uint32_t>(boxes.size())).size();
    const auto end = Clock::now();
    if (f >= 10) samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::printf("  (last frame reported %zu of %d objects)\n", reported, objects);
  return Summarise(samples);
}

Percentiles TimeLinearAssignment(int n, int runs, std::mt19937* random) {
  std::uniform_real_distribution<float> cost(0, 1);
  std::vector<double> samples;
  for (int r = 0; r < runs; ++r) {
    // A fresh matrix for every run, filled before the clock starts. Costs are even over 0 to 1, so
    // about a fifth of the pairs lie above the limit of 0.8.
    HVF::CostMatrix matrix(n, std::vector<float>(n));
    for (auto& row : matrix) {
      for (float& c : row) c = cost(*random);
    }
    // These start empty in each run, so their growth is part of the measured time.
    std::vector<std::pair<int, int>> matches;
    std::vector<int> unmatched_rows;
    std::vector<int> unmatched_columns;
    const auto start = Clock::now();
    HVF::LinearAssignment(matrix, n, n, 0.8f, &matches, &unmatched_rows, &unmatched_columns);
    const auto end = Clock::now();
    samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return Summarise(samples);
}

}  // namespace

int main(int argc, char** argv) {
  // At least 10 frames, so that both percentiles have samples to choose from.
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  // A fixed seed repeats the same scenes and matrices from run to run. All cases share the
  // generator, so changing one case alters the input of those after it.
  std::mt19937 random(2026);
  std::printf("| case | size | p50 us | p90 us |\n|---|---|---|---|\n");
  for (int objects : {10, 50, 200}) {
    const Percentiles p = TimeTrackerUpdate(objects, frames, &random);
    std::printf("| ByteTracker::Update | %d objects | %.1f | %.1f |\n", objects, p.p50_us,
                p.p90_us);
  }
  for (int n : {10, 50, 200}) {
    // A tenth of the frames, but no fewer than 10: the default of 300 gives 30 runs per size.
    const Percentiles p = TimeLinearAssignment(n, std::max(10, frames / 10), &random);
    std::printf("| LinearAssignment | %d x %d | %.1f | %.1f |\n", n, n, p.p50_us, p.p90_us);
  }
  return 0;
}
