// An independent client of the marlo service, built only on Go's standard
// net/rpc and encoding/gob. It performs one scenario and prints its outcome
// as one JSON object; the C++ tests judge the outcome.
package main

import (
	"bytes"
	"encoding/hex"
	"encoding/json"
	"flag"
	"fmt"
	"net/rpc"
	"os"
	"strconv"
	"strings"
	"sync"

	"marlopeer/wire"
)

type outcome struct {
	Error    string                          `json:"error"`
	Features []wire.FetchFaceFeatureResponse `json:"features"`
	After    string                          `json:"after,omitempty"`
	OK       int                             `json:"ok"`
	Failures []string                        `json:"failures"`
}

func parseEngines(text string) []int64 {
	var engines []int64
	for _, part := range strings.Split(text, ",") {
		if part == "" {
			continue
		}
		n, err := strconv.ParseInt(part, 10, 64)
		if err != nil {
			fail(err)
		}
		engines = append(engines, n)
	}
	return engines
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "peer:", err)
	os.Exit(2)
}

func errorText(err error) string {
	if err == nil {
		return ""
	}
	if server, ok := err.(rpc.ServerError); ok {
		return string(server)
	}
	return "client: " + err.Error()
}

func main() {
	socket := flag.String("socket", "", "path of the service socket")
	op := flag.String("op", "fetch", "fetch, quality, method, concurrent, error-text")
	method := flag.String("method", "", "service method for -op method")
	image := flag.String("image", "", "photo path")
	sdk := flag.String("sdk", "", "engine numbers, comma-separated")
	config := flag.String("config", "", "configuration text")
	conns := flag.Int("conns", 1, "connections for -op concurrent")
	calls := flag.Int("calls", 1, "concurrent calls per connection for -op concurrent")
	code := flag.Int("code", 0, "error code for -op error-text")
	messageHex := flag.String("message-hex", "", "error message bytes, hexadecimal, for -op error-text")
	flag.Parse()

	if *op == "error-text" {
		// Go's own encoding of a coded error, the reference for the service's text.
		message, err := hex.DecodeString(*messageHex)
		if err != nil {
			fail(err)
		}
		text, err := json.Marshal(struct {
			Code    int
			Message string
		}{*code, string(message)})
		if err != nil {
			fail(err)
		}
		fmt.Println(hex.EncodeToString(text))
		return
	}

	engines := parseEngines(*sdk)
	var result outcome
	switch *op {
	case "fetch":
		client := dial(*socket)
		var reply wire.FetchFeatureReply
		err := client.Call("FaceAPI.FetchFaceFeature", wire.FetchFaceFeatureRequest{*image, engines, *config}, &reply)
		result.Error = errorText(err)
		result.Features = reply.Feature
	case "quality":
		client := dial(*socket)
		var reply wire.ImageQualityDetectionReply
		err := client.Call("FaceAPI.ImageQualityDetection", wire.ImageQualityDetectionRequest{*image, engines, *config}, &reply)
		result.Error = errorText(err)
	case "method":
		// An unknown procedure, then a good call on the same connection.
		client := dial(*socket)
		var reply wire.FetchFeatureReply
		err := client.Call(*method, wire.FetchFaceFeatureRequest{*image, engines, *config}, &reply)
		result.Error = errorText(err)
		err = client.Call("FaceAPI.FetchFaceFeature", wire.FetchFaceFeatureRequest{}, &reply)
		result.After = "ok"
		if err != nil {
			result.After = errorText(err)
		}
	case "concurrent":
		result = concurrent(*socket, *conns, *calls, *image, engines)
	default:
		fail(fmt.Errorf("unknown op %q", *op))
	}
	if result.Features == nil {
		result.Features = []wire.FetchFaceFeatureResponse{}
	}
	if result.Failures == nil {
		result.Failures = []string{}
	}
	out, err := json.Marshal(result)
	if err != nil {
		fail(err)
	}
	fmt.Println(string(out))
}

func dial(socket string) *rpc.Client {
	client, err := rpc.Dial("unix", socket)
	if err != nil {
		fail(err)
	}
	return client
}

// Every call asks for the photo's template; the stand-in engines answer with
// the photo's bytes, one reply per engine, so each reply can be checked.
func concurrent(socket string, conns, calls int, image string, engines []int64) outcome {
	want, err := os.ReadFile(image)
	if err != nil {
		fail(err)
	}
	var mu sync.Mutex
	var result outcome
	var wg sync.WaitGroup
	for c := 0; c < conns; c++ {
		client := dial(socket)
		for i := 0; i < calls; i++ {
			wg.Add(1)
			go func(client *rpc.Client) {
				defer wg.Done()
				var reply wire.FetchFeatureReply
				err := client.Call("FaceAPI.FetchFaceFeature", wire.FetchFaceFeatureRequest{image, engines, ""}, &reply)
				problem := ""
				if err != nil {
					problem = errorText(err)
				} else if len(reply.Feature) != len(engines) {
					problem = fmt.Sprintf("%d features for %d engines", len(reply.Feature), len(engines))
				} else {
					for i, feature := range reply.Feature {
						if feature.SDK != engines[i] || !bytes.Equal(feature.Feature, want) {
							problem = fmt.Sprintf("feature %d does not match", i)
						}
					}
				}
				mu.Lock()
				defer mu.Unlock()
				if problem == "" {
					result.OK++
				} else {
					result.Failures = append(result.Failures, problem)
				}
			}(client)
		}
	}
	wg.Wait()
	return result
}
