// Package wire holds the request and reply records of marlo's two procedures
// as Go's net/rpc and encoding/gob carry them; the Go peer and the bench's
// reference server both speak them, so they are written once here.
package wire

type FetchFaceFeatureRequest struct {
	ImagePath string
	TargetSDK []int64
	Config    string
}

type FetchFaceFeatureResponse struct {
	Feature []byte
	SDK     int64
}

type FetchFeatureReply struct {
	Feature []FetchFaceFeatureResponse
}

type ImageQualityDetectionRequest struct {
	ImagePath string
	TargetSDK []int64
	Config    string
}

type ImageQualityDetectionReply struct{}
