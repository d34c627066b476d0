// Local binary patterns of a 16-bit image, and their normalised histogram.
#pragma once

#include <cstdint>
#include <vector>

class LBPGenerator {
 public:
  enum LBPMethod { kUniform = 0, kNonRotationInvariantUniform = 1 };

  bool Initialize(int radius, int neighbours, int method);
  bool Finalize();
  // One code per pixel into out (rows x cols, row-major). False when not initialised.
  bool GenerateLBPImg(const uint16_t* image, unsigned rows, unsigned cols, uint8_t* out) const;
  // The histogram of the codes, one bin per code, summing to 1. False when not initialised.
  bool GenerateLBPHistVector(const uint8_t* lbp, unsigned rows, unsigned cols, float* out) const;
  bool GetLBPHistVectorSize(unsigned* size) const;

 private:
  uint8_t Code(const uint16_t* image, int rows, int cols, int row, int col) const;
  // The code of a neighbourhood from its comparison bits (1: neighbour not below the centre).
  uint8_t CodeOfBits(const std::vector<uint8_t>& bits) const;
  void BuildPatternCodes();
  void GenerateWithPatternCodes(const uint16_t* image, int rows, int cols, uint8_t* out) const;

  bool initialized_ = false;
  int radius_ = 0;
  int neighbours_ = 0;
  int method_ = kUniform;
  std::vector<double> rowOffsets_;
  std::vector<double> colOffsets_;
  // Code of every neighbourhood pattern (bit r for neighbour r); empty when too many neighbours.
  std::vector<uint8_t> patternCodes_;
};
