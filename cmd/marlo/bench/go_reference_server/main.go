// The reference for marlo_bench: the same two procedures served by Go's own
// net/rpc and encoding/gob on a Unix-domain socket, answered empty.
//
// Usage: go_reference_server <socket path>
package main

import (
	"fmt"
	"net"
	"net/rpc"
	"os"

	"marlopeer/wire"
)

type FaceAPI struct{}

func (*FaceAPI) FetchFaceFeature(request wire.FetchFaceFeatureRequest, reply *wire.FetchFeatureReply) error {
	return nil
}

func (*FaceAPI) ImageQualityDetection(request wire.ImageQualityDetectionRequest, reply *wire.ImageQualityDetectionReply) error {
	return nil
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: go_reference_server <socket path>")
		os.Exit(2)
	}
	os.Remove(os.Args[1])
	listener, err := net.Listen("unix", os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	if err := rpc.RegisterName("FaceAPI", new(FaceAPI)); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	rpc.Accept(listener)
}
